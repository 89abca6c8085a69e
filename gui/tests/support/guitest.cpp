#include "guitest.h"

#include "GuiGlobals.h"
#include "LumLogHolder.h"

#include <filesystem>

namespace guitest {

BoxRecorder::BoxRecorder() {
    setMessageBoxWindowCapture(this);
}

BoxRecorder::~BoxRecorder() {
    setMessageBoxWindowCapture(nullptr);
}

int BoxRecorder::run(CMessageBox& box) {
    box.OnInitDialog();
    ShownBox shown;
    shown.text = box.getText();
    shown.title = box.getTitle();
    shown.type = box.getType();
    shown.buttonSet = box.getButtonSet();
    const int ids[3] = {IDC_MSG_BUTTON1, IDC_MSG_BUTTON2, IDC_MSG_BUTTON3};
    for (int i = 0; i < 3; ++i) {
        const CMessageBox::Button* b = box.getButton(ids[i]);
        if (b != nullptr && b->visible) {
            shown.button[i] = b->text;
        }
    }
    boxes.push_back(shown);
    return answer ? answer(box) : box.OnDefaultKey(IDOK);
}

GuiTest::GuiTest() : m_boxes(std::make_unique<BoxRecorder>()) {
    resetGuiGlobalsForTest();
    LumLogHolder::createInstance();
    LumLogHolder::instance()->createLogs(2);
    LumLog* channel = LumLogHolder::instance()->getLog(0);
    channel->setFileName(L"NAND Store/MCU/Log/VevevariError.txt");
    channel->setLogLevel(LUM_LOG_DEVINFO);
}

GuiTest::~GuiTest() {
    delete LumLogHolder::instance();
    resetGuiGlobalsForTest();
}

std::vector<std::string> GuiTest::entries() const {
    std::vector<std::string> out;
    const std::string text = m_root.read(kChannel0File);
    // An entry: time TAB tag TAB [source position TAB] text CR LF; the first
    // line says when the file was created.
    size_t pos = text.find('\n');
    pos = pos == std::string::npos ? text.size() : pos + 1;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        const size_t tagStart = line.find('\t');
        if (tagStart == std::string::npos) {
            continue;
        }
        const size_t tagEnd = line.find('\t', tagStart + 1);
        const size_t sourceEnd = tagEnd == std::string::npos ? tagEnd : line.find('\t', tagEnd + 1);
        const size_t textStart = sourceEnd != std::string::npos ? sourceEnd + 1
                                 : tagEnd != std::string::npos  ? tagEnd + 1
                                                                : line.size();
        out.push_back(line.substr(tagStart + 1, tagEnd - tagStart - 1) + ": " + line.substr(textStart));
    }
    return out;
}

std::vector<std::string> GuiTest::errors() const {
    std::vector<std::string> out;
    const std::string tag = "Error: ";
    for (const std::string& entry : entries()) {
        if (entry.rfind(tag, 0) == 0) {
            out.push_back(entry.substr(tag.size()));
        }
    }
    return out;
}

void GuiTest::copySample() const {
    std::filesystem::copy(SAMPLE_CONFIG_DIR, m_root.path(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
}

void GuiTest::writeLanguage(const std::string& name, const std::string& entries) const {
    m_root.write("NAND Store/MCU/res" + name + ".lang", entries);
}

} // namespace guitest
