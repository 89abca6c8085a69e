#pragma once
// What the main view shows: its controls' places, captions and states, the
// wait cursor and the power-off. The window layer draws them; without one
// (HeadlessViewDisplay) each change is written as a line of text.
#include <functional>
#include <string>

// Controls of the main view's form.
enum ViewControl : int {
    IDC_SHUT_DOWN = 1000,
    IDC_SETTINGS = 1001,
    IDC_ARCHIVE = 1002,
    IDC_START_ANALYZE = 1003,
    IDC_PICTURE = 1004,
};

class ViewDisplay {
public:
    virtual ~ViewDisplay() = default;
    // Places a control; keepSize: x and y only (the picture).
    virtual void placeControl(int control, int x, int y, int width, int height, bool keepSize) = 0;
    virtual void setCaption(int control, const std::wstring& text) = 0;
    virtual void enableControl(int control, bool enable) = 0;
    virtual void beginWaitCursor() = 0;
    virtual void endWaitCursor() = 0;
    // Flushes the registry and powers the device off.
    virtual void powerOff() = 0;
};

// Writes every change as one line ("caption 1000 Shut Down", "enable 1001 1",
// "wait cursor on", ...) to the sink; the power-off runs onPowerOff.
class HeadlessViewDisplay : public ViewDisplay {
public:
    using Sink = std::function<void(const std::string& line)>;
    explicit HeadlessViewDisplay(Sink sink, std::function<void()> onPowerOff = {});

    void placeControl(int control, int x, int y, int width, int height, bool keepSize) override;
    void setCaption(int control, const std::wstring& text) override;
    void enableControl(int control, bool enable) override;
    void beginWaitCursor() override;
    void endWaitCursor() override;
    void powerOff() override;

private:
    Sink m_sink;
    std::function<void()> m_onPowerOff;
};
