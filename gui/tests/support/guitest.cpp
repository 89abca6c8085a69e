/*
 * Message boxes need no operator here: while a recorder exists it is the capture target, and a box
 * handed to it is initialised, copied and answered on the spot. A GuiTest puts such a recorder,
 * reset globals and two log channels over a temporary root, and its readers parse what channel 0
 * wrote to the file there.
 */
#include "guitest.h"

#include "GuiGlobals.h"
#include "LumLogHolder.h"
#include "logcapture.h"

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
    // Stored before the answer runs, so boxes opened from within a custom answer still end up in
    // opening order.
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
    // The destructor's body runs before the members go, so the data root still exists while the
    // logs are deleted.
    delete LumLogHolder::instance();
    resetGuiGlobalsForTest();
}

std::vector<std::string> GuiTest::entries() const {
    return sctest::LogCapture::parseEntries(m_root.read(kChannel0File));
}

std::vector<std::string> GuiTest::errors() const {
    return sctest::LogCapture::errorTexts(entries());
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
