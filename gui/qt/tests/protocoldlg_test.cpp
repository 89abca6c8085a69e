// The protocol dialog on the screen: the wash-buffer line, the operator list
// from its file, the soft keyboard through the picture, OK 1020's showing,
// the three modes ending the dialog with the operator handed on, and Cancel.
#include "CProtocolDlg.h"
#include "dialog_fakes.h"
#include "qttest.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using dialogtest::DialogFixture;

constexpr int kOk1020 = CProtocolDlg::IDC_OPERATOR_OK;
// Origin of the keyboard picture in dialog pixels: x is 3 and y is 480 - 290 = 190. Key and gap
// points are both computed from it, so it has to match where the dialog draws the picture, or
// presses land beside the intended key.
const QPoint kKeyboardOrigin(3, 480 - 290);

// The centre of the key's picture, in dialog pixels.
QPoint keyAt(wchar_t key) {
    return qttest::softKeyAt(kKeyboardOrigin, key);
}

// A point inside the picture where no key lies.
QPoint gapPoint() {
    return qttest::softKeyboardGap(kKeyboardOrigin);
}

// Looks the box up anew at each call and gives null when the id is absent or belongs to another
// kind of widget.
QComboBox* combo(QDialog& dialog) {
    return qobject_cast<QComboBox*>(qttest::findId(dialog, CProtocolDlg::IDC_OPERATOR));
}

// isVisibleTo asks whether the widget would be seen with the dialog on screen, so it reports what
// the dialog itself has hidden. A missing widget counts as not shown, so false alone does not
// prove that the control exists.
bool shown(QDialog& dialog, int id) {
    QWidget* w = qttest::findId(dialog, id);
    return w != nullptr && w->isVisibleTo(&dialog);
}

class ProtocolDlgTest : public ::testing::Test, public DialogFixture {
protected:
    // Reads the file afresh at each call, so a check after DoModal sees what the dialog left on
    // disk.
    std::string operatorFile() const { return gui.root().read("Operators.txt"); }
};

TEST_F(ProtocolDlgTest, OpensWithTheWashBufferTheOperatorListUpToTheEmptyLineAndOnlyStepOne) {
    for (bool second : {false, true}) {
        // Set before the dialog is built, as the label is checked as soon as the dialog is up.
        session.washBuffer2 = second;
        // Two names, an empty line and one more name: reading stops at the empty line, so the list
        // has 2 entries, not 3.
        gui.root().write("Operators.txt", "Anna Berg\nA very long operator name with many words in it\n\nHidden\n");
        DialogArgs args;
        CProtocolDlg dialog(nullptr, LumDialog::instrumentScreen(), &args);
        // The action is registered before DoModal, which blocks until the dialog ends. The action
        // therefore has to end the dialog itself, here with Cancel as its last step.
        qttest::whenModal([&](QDialog& shownDialog) {
            auto* washBuffer = qobject_cast<QLabel*>(qttest::findId(shownDialog, CProtocolDlg::IDC_WASH_BUFFER));
            // A failed ASSERT leaves the lambda only; the test goes on after it.
            ASSERT_NE(washBuffer, nullptr);
            EXPECT_EQ(washBuffer->text(), second ? "Active wash buffer: 2" : "Active wash buffer: 1");
            QComboBox* names = combo(shownDialog);
            ASSERT_NE(names, nullptr);
            ASSERT_EQ(names->count(), 2);
            EXPECT_EQ(names->itemText(0), "Anna Berg");
            EXPECT_EQ(names->itemText(1), "A very long operator name with many words in it");
            EXPECT_EQ(names->currentText(), "");
            // The limit of 20 applies to typing. The second list entry has 47 characters and is
            // still listed in full.
            EXPECT_EQ(names->lineEdit()->maxLength(), 20);
            EXPECT_FALSE(shown(shownDialog, kOk1020));
            EXPECT_FALSE(shown(shownDialog, IDOK));
            for (int id : {CProtocolDlg::IDC_STEP2, CProtocolDlg::IDC_MANUAL_PAPER, CProtocolDlg::IDC_TOUCH_SCREEN,
                           CProtocolDlg::IDC_EXTERNAL_BARCODE, CProtocolDlg::IDC_KEYBOARD_PICTURE}) {
                EXPECT_FALSE(shown(shownDialog, id)) << id;
            }
            // Hidden controls are found too, so their place can be checked before they appear.
            EXPECT_EQ(qttest::findId(shownDialog, CProtocolDlg::IDC_MANUAL_PAPER)->geometry(),
                      QRect(170, 255, 300, 50));
            EXPECT_EQ(qttest::findId(shownDialog, IDCANCEL)->geometry(), QRect(10, 405, 110, 35));
            if (!second) {
                qttest::saveScreenshot(shownDialog, "protocol-open");
            }
            qttest::clickId(shownDialog, IDCANCEL);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
    // Cancel hands no operator on and leaves the file as it was, including the part behind the
    // empty line.
    EXPECT_EQ(session.operatorName, "");
    EXPECT_EQ(operatorFile(), "Anna Berg\nA very long operator name with many words in it\n\nHidden\n");
}

TEST_F(ProtocolDlgTest, TheKeyboardTypesThroughThePictureBackspacesIgnoresGapsAndStopsAtTheLimit) {
    // Has to be set before the dialog is built to count for its name field.
    getAppSettings()->setOperatorLength(3);
    DialogArgs args;
    CProtocolDlg dialog(nullptr, LumDialog::instrumentScreen(), &args);
    qttest::whenModal([&](QDialog& d) {
        // Without the keyboard shown a press types nothing.
        qttest::pressAt(d, keyAt(L'A'));
        EXPECT_EQ(combo(d)->currentText(), "");

        qttest::clickId(d, CProtocolDlg::IDC_KEYBOARD);
        EXPECT_TRUE(shown(d, CProtocolDlg::IDC_KEYBOARD_PICTURE));
        qttest::pressAt(d, keyAt(L'A'));
        // The gap press sits between two letters, so anything it typed would show up inside "AB".
        qttest::pressAt(d, gapPoint());
        qttest::pressAt(d, keyAt(L'B'));
        EXPECT_EQ(combo(d)->currentText(), "AB");
        // Shown, but disabled while the keyboard is up.
        EXPECT_TRUE(shown(d, kOk1020));
        EXPECT_FALSE(qttest::findId(d, kOk1020)->isEnabled());
        qttest::saveScreenshot(d, "protocol-keyboard");

        // From "AB" backspace leaves "A", then C and D fill the limit of 3 without a box. E is the
        // fourth character: it is refused with one box and the text stays "ACD".
        qttest::pressAt(d, keyAt(L'\b'));
        EXPECT_EQ(combo(d)->currentText(), "A");
        qttest::pressAt(d, keyAt(L'C'));
        qttest::pressAt(d, keyAt(L'D'));
        // takeBoxes also empties the record, so the check after the next key sees that key's box
        // alone.
        EXPECT_TRUE(takeBoxes().empty());
        qttest::pressAt(d, keyAt(L'E'));
        EXPECT_EQ(combo(d)->currentText(), "ACD");
        EXPECT_EQ(takeBoxes(), std::vector<std::wstring>{textOf(599)});

        // Four backspaces for three characters: the last one meets an empty field and has to leave
        // it empty. With no name left, OK 1020 hides again.
        for (int i = 0; i < 4; ++i) {
            qttest::pressAt(d, keyAt(L'\b'));
        }
        EXPECT_EQ(combo(d)->currentText(), "");
        EXPECT_FALSE(shown(d, kOk1020));

        qttest::pressAt(d, keyAt(L'Z'));
        // The same button shows and hides the keyboard; hiding it enables OK 1020 for the name
        // typed.
        qttest::clickId(d, CProtocolDlg::IDC_KEYBOARD);
        EXPECT_FALSE(shown(d, CProtocolDlg::IDC_KEYBOARD_PICTURE));
        EXPECT_TRUE(qttest::findId(d, kOk1020)->isEnabled());
        // Hidden again, the keyboard types nothing.
        qttest::pressAt(d, keyAt(L'Y'));
        EXPECT_EQ(combo(d)->currentText(), "Z");
        qttest::clickId(d, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_F(ProtocolDlgTest, OkShowsForANamePickedOrTypedAndHidesForAnEmptyOne) {
    gui.root().write("Operators.txt", "Anna\nBen\n");
    DialogArgs args;
    CProtocolDlg dialog(nullptr, LumDialog::instrumentScreen(), &args);
    qttest::whenModal([&](QDialog& d) {
        // Picking an entry fills the edit field, which is enough to show OK 1020 without a key
        // press.
        combo(d)->setCurrentIndex(1);
        EXPECT_TRUE(shown(d, kOk1020));
        combo(d)->setEditText("");
        EXPECT_FALSE(shown(d, kOk1020));
        // Sends real key events to the line edit, where setEditText above changes the text from
        // the program; the button has to follow both.
        QTest::keyClicks(combo(d)->lineEdit(), "Cleo");
        EXPECT_TRUE(shown(d, kOk1020));
        qttest::clickId(d, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_F(ProtocolDlgTest, EachModeEndsTheDialogWithTheOperatorHandedOnAndTheFileWritten) {
    const struct {
        int button;
        int mode;
        bool pick; // pick "Ben" from the list instead of typing "Dora Lee"
    } cases[] = {
        {CProtocolDlg::IDC_MANUAL_PAPER, CProtocolDlg::MANUAL_PAPER, true},
        {CProtocolDlg::IDC_TOUCH_SCREEN, CProtocolDlg::TOUCH_SCREEN, false},
        {CProtocolDlg::IDC_EXTERNAL_BARCODE, CProtocolDlg::EXTERNAL_BARCODE, false},
    };
    for (const auto& c : cases) {
        // Written again for each case, since the run before has added its operator to the file.
        gui.root().write("Operators.txt", "Anna\nBen\n");
        DialogArgs args;
        // Preset so that the comparison after DoModal shows that the dialog stored its mode in the
        // arguments.
        args.inputMode = -1;
        CProtocolDlg dialog(nullptr, LumDialog::instrumentScreen(), &args);
        qttest::whenModal([&](QDialog& d) {
            if (c.pick) {
                combo(d)->setCurrentIndex(1);
            } else {
                QTest::keyClicks(combo(d)->lineEdit(), "Dora Lee");
            }
            // The mode cannot be chosen before the operator is confirmed.
            EXPECT_FALSE(shown(d, c.button));
            // Confirming locks the name and the keyboard button and brings up step 2 with the mode
            // buttons, so the operator cannot change once a mode is on offer.
            qttest::clickId(d, kOk1020);
            EXPECT_FALSE(combo(d)->isEnabled());
            EXPECT_FALSE(qttest::findId(d, CProtocolDlg::IDC_KEYBOARD)->isEnabled());
            EXPECT_TRUE(shown(d, CProtocolDlg::IDC_STEP2));
            EXPECT_TRUE(shown(d, c.button));
            if (c.mode == CProtocolDlg::TOUCH_SCREEN) {
                qttest::saveScreenshot(d, "protocol-step-2");
            }
            qttest::clickId(d, c.button);
        });
        EXPECT_EQ(dialog.DoModal(), IDOK) << c.mode;
        EXPECT_EQ(args.inputMode, c.mode);
        EXPECT_EQ(dialog.getInputMode(), c.mode);
        // A picked name is appended like a typed one, without looking for duplicates: the picked
        // case ends with three lines, the last two equal.
        const std::string name = c.pick ? "Ben" : "Dora Lee";
        EXPECT_EQ(session.operatorName, name);
        // The list, then the operator of this run once more.
        EXPECT_EQ(operatorFile(), "Anna\nBen\n" + name + "\n");
    }
}

TEST_F(ProtocolDlgTest, AMissingOperatorFileGivesAnEmptyListAndIsWrittenOnOk) {
    // remove returns false for an absent file instead of throwing, so this works whether or not
    // the fixture has written one.
    std::filesystem::remove(gui.root().path() / "Operators.txt");
    DialogArgs args;
    CProtocolDlg dialog(nullptr, LumDialog::instrumentScreen(), &args);
    qttest::whenModal([&](QDialog& d) {
        EXPECT_EQ(combo(d)->count(), 0);
        QTest::keyClicks(combo(d)->lineEdit(), "Eva");
        qttest::clickId(d, kOk1020);
        qttest::clickId(d, CProtocolDlg::IDC_TOUCH_SCREEN);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // The file is created with the new operator as its one line, with no empty line in front that
    // would end the list at the next opening.
    EXPECT_EQ(operatorFile(), "Eva\n");
}

} // namespace
