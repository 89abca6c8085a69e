#pragma once
// Fixtures of the GUI tests: a fresh data root with log channel 0 (developer
// level), the GUI globals reset, and every message box captured and answered.
#include "CMessageBox.h"
#include "MessageBoxWindow.h"
#include "temp_root.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace guitest {

// One box as the window layer saw it, after its opening.
struct ShownBox {
    std::wstring text;
    std::wstring title;
    int type = 0;
    int buttonSet = 0;
    std::wstring button[3]; // texts of 1052, 1053, 1006; empty when hidden
};

class BoxRecorder : public MessageBoxWindow {
public:
    BoxRecorder();
    ~BoxRecorder() override;
    int run(CMessageBox& box) override;

    std::vector<ShownBox> boxes;
    // Answers a box; default: Enter (IDOK).
    std::function<int(CMessageBox&)> answer;
};

class GuiTest {
public:
    GuiTest();
    ~GuiTest();
    GuiTest(const GuiTest&) = delete;
    GuiTest& operator=(const GuiTest&) = delete;

    // Channel 0's entries as "Tag: text" ("Error: ...", "DevInfo: ...").
    std::vector<std::string> entries() const;
    std::vector<std::string> errors() const;

    // Copies the sample tree (config/sample) into the data root.
    void copySample() const;
    // A language library "res<name>" in the program folder.
    void writeLanguage(const std::string& name, const std::string& entries) const;

    const TempRoot& root() const { return m_root; }
    BoxRecorder& boxes() { return *m_boxes; }

    static constexpr const char* kChannel0File = "NAND Store/MCU/Log/VevevariError.txt";

private:
    TempRoot m_root;
    std::unique_ptr<BoxRecorder> m_boxes;
};

} // namespace guitest
