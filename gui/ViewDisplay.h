#pragma once
// What the main view shows: its controls' places, captions and states, the
// wait cursor and the power-off. The window layer draws them
// (LumenoViewWidget).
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
