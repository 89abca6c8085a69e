/*
 * Works out a message box as plain data and turns button presses into dialog results. The setters
 * store the button set, type and texts; OnInitDialog computes captions, rectangles and the alarm
 * flag from them, so a later change of set or texts shows only after it runs again. OnButton
 * answers from the state that opening left, and before it every button is hidden and a press gives
 * nothing.
 */
#include "CMessageBox.h"

#include "GuiGlobals.h"
#include "LanguageText.h"

namespace {

struct Face {
    int text;           // language text
    const wchar_t* own; // resource text
    int result;
};

constexpr Face kOk{451, L"OK", IDOK};
constexpr Face kCancel{452, L"Cancel", IDCANCEL};
constexpr Face kAbort{448, L"Abort", IDABORT};
constexpr Face kRetry{449, L"Retry", IDRETRY};
constexpr Face kIgnore{450, L"Ignore", IDIGNORE};
constexpr Face kYes{453, L"Yes", IDYES};
constexpr Face kNo{454, L"No", IDNO};
// Result 0 marks an unused place, which the opening hides and leaves out of its button count.
constexpr Face kNone{0, L"", 0};

// Left, middle, right button of each set.
constexpr Face kSets[6][3] = {
    {kOk, kNone, kNone},  {kOk, kCancel, kNone}, {kAbort, kRetry, kIgnore},
    {kYes, kNo, kCancel}, {kYes, kNo, kNone},    {kRetry, kCancel, kNone},
};

constexpr int kControls[3] = {IDC_MSG_BUTTON1, IDC_MSG_BUTTON2, IDC_MSG_BUTTON3};

} // namespace

void CMessageBox::setButtonSet(int set) {
    // A refused set leaves the former one in force, which keeps the unchecked index into kSets
    // within 0 to 5.
    if (set >= 0 && set <= 5) {
        m_nButtonSet = set;
    }
}

void CMessageBox::setButtonTexts(const std::wstring& button1, const std::wstring& button2,
                                 const std::wstring& button3) {
    m_strButton1 = button1;
    m_strButton2 = button2;
    m_strButton3 = button3;
}

void CMessageBox::OnInitDialog(int clientWidth, int clientHeight) {
    const int w = clientWidth;
    const int h = clientHeight;
    m_labelRect = GuiRect{w / 20, h / 8, 9 * w / 10, h / 2};

    const Face* faces = kSets[m_nButtonSet];
    const std::wstring* given[3] = {&m_strButton1, &m_strButton2, &m_strButton3};
    int shown = 0;
    for (const Face* f = faces; f != faces + 3; ++f) {
        shown += f->result != 0 ? 1 : 0;
    }
    // At width 400, two buttons give a gap of (400 - 220) / 3 = 60 and stand at x 60 and 230;
    // three give 17 and stand at 17, 144 and 271. A single button is centred at 145 instead. The
    // formula counts places from the left, so a set must not have an unused place before a used
    // one.
    const int gap = shown == 1 ? 0 : (w - shown * kButtonWidth) / (shown + 1);
    for (int i = 0; i < 3; ++i) {
        Button& b = m_buttons[i];
        b.controlId = kControls[i];
        b.visible = faces[i].result != 0;
        b.result = faces[i].result;
        b.text.clear();
        b.rect = GuiRect{};
        if (!b.visible) {
            continue;
        }
        if (!given[i]->empty()) {
            b.text = *given[i];
        } else if (!loadLanguageText(faces[i].text, b.text)) {
            b.text = faces[i].own;
        }
        const int x = shown == 1 ? (w - kButtonWidth) / 2 : (i + 1) * gap + i * kButtonWidth;
        b.rect = GuiRect{x, h - 45, kButtonWidth, kButtonHeight};
    }
    m_alarmOn = m_nType == 2;
}

std::optional<int> CMessageBox::OnButton(int controlId) {
    const Button* b = getButton(controlId);
    if (b == nullptr || !b->visible || b->result == 0) {
        return std::nullopt;
    }
    if (m_nType == 2) {
        stopAlarm();
    }
    return b->result;
}

int CMessageBox::OnDefaultKey(int result) {
    stopAlarm();
    return result;
}

// A tick that still arrives after a button stopped the alarm answers false.
bool CMessageBox::OnTimer(int timerId) const {
    return timerId == kAlarmTimerId && m_nType == 2 && m_alarmOn;
}

const CMessageBox::Button* CMessageBox::getButton(int controlId) const {
    for (const Button& b : m_buttons) {
        if (b.controlId == controlId) {
            return &b;
        }
    }
    return nullptr;
}

int CMessageBox::getAlarmPeriodMs() const {
    // A period of 0 or below would replay the sound without a pause; such a
    // setting takes the default. A very long one is capped to the timer's range.
    const long long seconds = getErrorNotificationInterval();
    // Multiplied in 64 bits so that the cap sees the true product: 2147484 seconds would already
    // exceed the int range.
    const long long ms = (seconds > 0 ? seconds : kDefaultAlarmSeconds) * 1000;
    return ms > kMaxAlarmPeriodMs ? kMaxAlarmPeriodMs : static_cast<int>(ms);
}
