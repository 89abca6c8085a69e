#pragma once
// The GUI's message box (dialog 143) without its window: what it shows, where
// its label and buttons stand, which button ends it with which result, and
// when its alarm sounds. The window layer draws it, plays the sound and feeds
// the button presses back.
#include "GuiGeometry.h"

#include <optional>
#include <string>

// The platform's dialog results.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Controls of dialog 143.
inline constexpr int IDC_MSG_BUTTON1 = 1052; // left
inline constexpr int IDC_MSG_BUTTON2 = 1053; // middle
inline constexpr int IDC_MSG_BUTTON3 = 1006; // right
inline constexpr int IDC_MSG_LABEL = 1054;

class CMessageBox {
public:
    struct Button {
        int controlId = 0;
        bool visible = false;
        std::wstring text;
        int result = 0; // 0: no result in this set
        GuiRect rect;
    };

    static constexpr int kClientWidth = 400;
    static constexpr int kClientHeight = 160;
    static constexpr int kButtonWidth = 110;
    static constexpr int kButtonHeight = 35;
    static constexpr const char* kAlarmSound = "startup.wav";
    static constexpr int kAlarmTimerId = 1;
    // ErrorNotificationInterval when the configured one is 0 or below.
    static constexpr int kDefaultAlarmSeconds = 30;
    static constexpr int kMaxAlarmPeriodMs = 2147483647;

    CMessageBox() = default;
    virtual ~CMessageBox() = default;

    void setText(const std::wstring& text) { m_strMessage = text; }
    void setTitle(const std::wstring& title) { m_strTitle = title; }
    // 0 to 5; any other set is refused.
    void setButtonSet(int set);
    void setType(int type) { m_nType = type; }
    // Texts that replace the buttons' own; empty keeps the own text.
    void setButtonTexts(const std::wstring& button1, const std::wstring& button2,
                        const std::wstring& button3);

    // The opening: lays the label and buttons out in a client area of that
    // size, takes each button's text (given, else its language text, else its
    // resource text) and starts the alarm of a type-2 box.
    void OnInitDialog(int clientWidth = kClientWidth, int clientHeight = kClientHeight);

    // A button press: the result that ends the box (the alarm stopped
    // first), or nothing for a button outside the set, which changes nothing.
    std::optional<int> OnButton(int controlId);
    // Enter (IDOK) or the caption's close (IDCANCEL) end the box as usual.
    int OnDefaultKey(int result);
    // A tick of the alarm timer: true when the sound is to be played again.
    bool OnTimer(int timerId) const;

    const std::wstring& getText() const { return m_strMessage; }
    const std::wstring& getTitle() const { return m_strTitle; }
    int getType() const { return m_nType; }
    int getButtonSet() const { return m_nButtonSet; }
    const GuiRect& getLabelRect() const { return m_labelRect; }
    // controlId: 1052, 1053 or 1006; null for another id.
    const Button* getButton(int controlId) const;
    // Sounding from the opening of a type-2 box until a button ends it.
    bool isAlarmOn() const { return m_alarmOn; }
    // ErrorNotificationInterval in milliseconds (the default for 0 or below).
    int getAlarmPeriodMs() const;

private:
    void stopAlarm() { m_alarmOn = false; }

    std::wstring m_strButton3;
    std::wstring m_strButton2;
    std::wstring m_strButton1;
    int m_nType = 0;
    bool m_alarmOn = false;
    std::wstring m_strMessage;
    std::wstring m_strTitle;
    int m_nButtonSet = 0;

    GuiRect m_labelRect;
    Button m_buttons[3] = {Button{IDC_MSG_BUTTON1, false, L"", 0, GuiRect{}},
                           Button{IDC_MSG_BUTTON2, false, L"", 0, GuiRect{}},
                           Button{IDC_MSG_BUTTON3, false, L"", 0, GuiRect{}}};
};
