#pragma once
// The analyse process for plate tests: registers itself as the singleton
// and records the run parameters it is given, as "setRunParameters(30,152,12)".
#include "analyte.h"

#include <mutex>
#include <string>
#include <vector>

namespace sctest {

class FakeAnalyte : public Analyte {
public:
    void setRunParameters(int timeslot, int nofSteps, int firstStripPos) override {
        std::lock_guard lock(m_mutex);
        m_calls.push_back("setRunParameters(" + std::to_string(timeslot) + "," + std::to_string(nofSteps) + "," +
                          std::to_string(firstStripPos) + ")");
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

} // namespace sctest
