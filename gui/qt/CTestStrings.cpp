/*
 * Lets the user look at the language library's texts, by walking through the numbers or by typing
 * one. Both ways read through loadText and show the result in a message box. The walk's place is
 * kept in m_walkPosition between presses, and takeValues sets it back to 0 whenever the typed
 * number is checked.
 */
#include "CTestStrings.h"

#include "DialogFactory.h"
#include "GuiGlobals.h"
#include "MessageBox.h"

#include "plat/messagebox.h"
#include "plat/resource_library.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <array>

namespace {

constexpr int kIdTestNext = 1006;
constexpr int kIdViewString = 1010;
constexpr int kIdNumber = 1063;

const DialogRegistration kTestStrings(ViewDialog::TestStrings, [](DialogContext& context) {
    return std::make_unique<CTestStrings>(context);
});

} // namespace

// Only the opener and its rectangle are taken; the context itself isn't kept.
CTestStrings::CTestStrings(DialogContext& context) : CTestStrings(context.opener, context.openerClient) {}

CTestStrings::CTestStrings(QWidget* opener, QRect openerClient) : LumDialog(kDialogId, opener, openerClient) {
    setWindowTitle(QStringLiteral("Test String"));
    addLabel(-1, QStringLiteral("Enter string number "), QRect(20, 20, 170, 30));
    addControl(new QLineEdit, kIdNumber, QRect(200, 20, 110, 30));
    addButton(kIdTestNext, QStringLiteral("Test Next msg"), QRect(20, 70, 140, 35));
    addButton(kIdViewString, QStringLiteral("View msg"), QRect(170, 70, 140, 35));
    addButton(IDOK, QStringLiteral("OK"), QRect(20, 125, 140, 35));
    addButton(IDCANCEL, QStringLiteral("Cancel"), QRect(170, 125, 140, 35));
}

void CTestStrings::OnInitDialog() {
    // A small window in the middle of the screen.
    const QRect screen = openerClient().isEmpty() ? instrumentScreen() : openerClient();
    const QSize size(330, 180);
    // Centred by taking half the size from the centre: on a 640 by 480 screen at 0, 0 the centre
    // is 319, 239, so the corner lands at 154, 149.
    setClientRect(QRect(screen.center() - QPoint(size.width() / 2, size.height() / 2), size));
    item<QLineEdit>(kIdNumber)->setText(QString::number(m_stringNumber));
    m_walkPosition = 0;
}

void CTestStrings::OnCommand(int id) {
    switch (id) {
    case kIdTestNext:
        OnTestNext();
        break;
    case kIdViewString:
        OnViewString();
        break;
    case IDOK:
        // A rejected entry keeps the dialog open. Cancel goes to the base class and skips this
        // check.
        if (takeValues()) {
            EndDialog(IDOK);
        }
        break;
    default:
        LumDialog::OnCommand(id);
        break;
    }
}

bool CTestStrings::loadText(unsigned number, std::wstring& text) {
    std::array<wchar_t, kTextChars + 1> buffer{};
    const int count = plat::loadResourceString(getLanguageLibrary(), number, buffer.data(), buffer.size());
    // An empty text counts as not found, so the walk passes over it.
    if (count <= 0) {
        return false;
    }
    text.assign(buffer.data(), static_cast<std::size_t>(count));
    return true;
}

bool CTestStrings::takeValues() {
    auto* edit = item<QLineEdit>(kIdNumber);
    bool isNumber = false;
    const QString typed = edit->text().trimmed();
    const qulonglong value = typed.toULongLong(&isNumber);
    if (!isNumber) {
        plat::messageBox(L"Please enter an integer.");
    } else if (value > kMaxNumber) {
        plat::messageBox(L"Please enter an integer between 0 and 10000.");
    } else {
        m_stringNumber = static_cast<unsigned>(value);
        m_walkPosition = 0;
        return true;
    }
    m_walkPosition = 0;
    edit->setFocus();
    edit->selectAll();
    return false;
}

void CTestStrings::OnTestNext() {
    std::wstring text;
    bool found = false;
    do {
        const int number = m_walkPosition;
        // Advanced before the result is known, so the next press goes on after the text shown.
        // With texts at 3 and 7 the first press shows 3 and leaves 4, the second shows 7 and
        // leaves 8.
        ++m_walkPosition;
        found = loadText(static_cast<unsigned>(number), text);
    } while (!found && m_walkPosition < kWalkEnd);
    if (found) {
        showMessageBox(text, 2, 0);
    } else {
        // The end was reached without a text: this press shows nothing, and the next starts from
        // 0.
        m_walkPosition = 0;
    }
}

void CTestStrings::OnViewString() {
    if (!takeValues()) {
        return;
    }
    std::wstring text;
    if (loadText(m_stringNumber, text)) {
        showMessageBox(text, 2, 0);
    } else {
        plat::messageBox(L"No string id with that number in resource dll");
    }
}
