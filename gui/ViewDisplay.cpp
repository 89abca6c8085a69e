/*
 * Replaces the screen by text: each display request becomes one line for the sink, which is called
 * without a check, whereas the power-off callback may be empty.
 */
#include "ViewDisplay.h"

#include "plat/text.h"

#include <string>

HeadlessViewDisplay::HeadlessViewDisplay(Sink sink, std::function<void()> onPowerOff)
    : m_sink(std::move(sink)), m_onPowerOff(std::move(onPowerOff)) {}

void HeadlessViewDisplay::placeControl(int control, int x, int y, int width, int height, bool keepSize) {
    std::string line =
        "place " + std::to_string(control) + " at " + std::to_string(x) + "," + std::to_string(y);
    // A kept size is left out, as width and height then mean nothing: "place 1004 at 10,20".
    if (!keepSize) {
        line += " size " + std::to_string(width) + "x" + std::to_string(height);
    }
    m_sink(line);
}

void HeadlessViewDisplay::setCaption(int control, const std::wstring& text) {
    m_sink("caption " + std::to_string(control) + " " + plat::narrow(text));
}

void HeadlessViewDisplay::enableControl(int control, bool enable) {
    m_sink("enable " + std::to_string(control) + (enable ? " 1" : " 0"));
}

void HeadlessViewDisplay::beginWaitCursor() {
    m_sink("wait cursor on");
}

void HeadlessViewDisplay::endWaitCursor() {
    m_sink("wait cursor off");
}

// The line is written first, so it is out even if the callback does not return.
void HeadlessViewDisplay::powerOff() {
    m_sink("power off");
    if (m_onPowerOff) {
        m_onPowerOff();
    }
}
