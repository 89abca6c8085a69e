#pragma once
// The message box on the screen (dialog 143): label 1054 and the buttons
// 1052, 1053 and 1006 as CMessageBox lays them out on a 400 x 160 client
// area centred on the instrument's screen, the title, and the alarm of a
// type-2 box: "startup.wav" at the opening and on every tick of timer 1
// until a button is pressed. Enter and Esc press the set's IDOK and IDCANCEL
// buttons where the set has them.
//
// MessageBoxes installs the GUI's boxes for the program's life: every
// showMessageBox runs a MessageBoxDialog, and the platform's boxes (failed
// checks) are shown the same way; one asked for on another thread is posted
// to the GUI thread's queue and shown there while the asking thread waits
// for the answer.
#include "CMessageBox.h"
#include "LumDialog.h"
#include "MessageBoxWindow.h"

inline constexpr int IDD_MESSAGE_BOX = 143;

class MessageBoxDialog : public LumDialog {
    Q_OBJECT
public:
    explicit MessageBoxDialog(CMessageBox& box, QWidget* parent = nullptr);

protected:
    void OnInitDialog() override;
    void OnCommand(int id) override;
    void OnTimer(int timerId) override;
    QPushButton* resultButton(int result) const override;

private:
    void prSound();

    CMessageBox& m_box;
};

class QtMessageBoxWindow : public MessageBoxWindow {
public:
    int run(CMessageBox& box) override;
};

class MessageBoxes {
public:
    // On the GUI thread, once the QApplication exists.
    MessageBoxes();
    ~MessageBoxes();
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;

    // Takes the boxes away again (before the threads that might ask for one
    // are waited for); also done by the destructor.
    void uninstall();

private:
    QtMessageBoxWindow m_window;
    // The GUI thread's window that takes boxes asked for on other threads.
    plat::WindowHandle m_requests = nullptr;
    bool m_installed = false;
};
