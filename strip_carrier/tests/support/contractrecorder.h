#pragma once
// Collects the failed contract checks of one test instead of showing them:
// message boxes off, every failure kept with its kind. Restores the display
// on destruction.
//
//   ContractRecorder checks;
//   thread.startDCMotor(nullptr, &pump, 1, 1);
//   EXPECT_EQ(checks.texts(), (std::vector<std::string>{"Require: pCaller!=NULL"}));
#include <mutex>
#include <string>
#include <vector>

namespace sctest {

class ContractRecorder {
public:
    ContractRecorder();
    ~ContractRecorder();
    ContractRecorder(const ContractRecorder&) = delete;
    ContractRecorder& operator=(const ContractRecorder&) = delete;

    // "Kind: expression" of each failure so far, oldest first.
    std::vector<std::string> texts() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

} // namespace sctest
