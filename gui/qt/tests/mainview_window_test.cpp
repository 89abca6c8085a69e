// The main view on the screen over a stand-in start-up and session: the
// frame, the form's widgets with their places and captions in each language,
// the wait cursor until the session's report of the finished start-up, a
// report that reaches the view while a box is open over it, and the dialog
// factory the view opens its dialogs through.
#include "CallBackHandler.h"
#include "CTestStrings.h"
#include "DialogFactory.h"
#include "GuiGlobals.h"
#include "MainFrame.h"
#include "MessageBox.h"
#include "MessageBoxWindow.h"
#include "Pictures.h"
#include "WaitCursor.h"
#include "frame_fixture.h"
#include "qttest.h"

#include "erherror.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

using viewtest::Texts;

// The real boxes over the view.
class MainViewWindowTest : public qttest::FrameFixture<> {
protected:
    MainViewWindowTest() { setMessageBoxWindowCapture(nullptr); }

    // A box with OK alone: its text and title.
    static void expectOkBox(const QDialog& box, const char* message, const char* title) {
        EXPECT_EQ(text(box, IDC_MSG_LABEL), message);
        EXPECT_EQ(box.windowTitle(), title);
        EXPECT_EQ(text(box, IDC_MSG_BUTTON1), "OK");
        EXPECT_FALSE(button(box, IDC_MSG_BUTTON2)->isVisible());
        EXPECT_FALSE(button(box, IDC_MSG_BUTTON3)->isVisible());
    }
};

constexpr int kButtons[4] = {IDC_SHUT_DOWN, IDC_SETTINGS, IDC_ARCHIVE, IDC_START_ANALYZE};

TEST_F(MainViewWindowTest, TheFormFillsTheFrameWithItsPictureAndButtonsInPlaceUntilTheStartUpEnds) {
    startFrame();
    MainFrame& frame = *m_frame;
    EXPECT_EQ(frame.geometry(), QRect(0, 0, 640, 480));
    EXPECT_TRUE(frame.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(frame.centralWidget(), &widget());
    EXPECT_EQ(widget().geometry(), QRect(0, 0, 640, 480));

    const char* captions[4] = {"Shut Down", "Settings", "Archive", "Start Analyze"};
    const int x[4] = {40, 190, 340, 490};
    for (int i = 0; i < 4; ++i) {
        QPushButton* b = button(kButtons[i]);
        ASSERT_NE(b, nullptr) << kButtons[i];
        EXPECT_EQ(b->geometry(), QRect(x[i], 435, 110, 35));
        EXPECT_EQ(b->text(), captions[i]);
        EXPECT_FALSE(b->isEnabled());
        EXPECT_TRUE(b->isVisible());
    }
    auto* picture = qobject_cast<QLabel*>(widget().control(IDC_PICTURE));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->geometry(), QRect(56, 90, kStartUpPictureWidth, kStartUpPictureHeight));
    EXPECT_TRUE(picture->isVisible());
    // Nothing of the form leaves the client area.
    for (QWidget* child : widget().findChildren<QWidget*>()) {
        EXPECT_TRUE(widget().rect().contains(child->geometry())) << child->objectName().toStdString();
    }

    // The wait cursor shows until the start-up is finished.
    EXPECT_EQ(WaitCursor::count(), 1);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    qttest::saveScreenshot(frame, QStringLiteral("main-view-start-up"));

    report(&SessionCbif::icStartUpFinished);
    ASSERT_TRUE(qttest::waitFor([&] { return button(IDC_START_ANALYZE)->isEnabled(); }));
    for (int id : kButtons) {
        EXPECT_TRUE(button(id)->isEnabled()) << id;
    }
    EXPECT_EQ(WaitCursor::count(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    qttest::saveScreenshot(frame, QStringLiteral("main-view-enabled"));
}

TEST_F(MainViewWindowTest, TheCaptionsComeFromTheSelectedLanguage) {
    m_root.write("LangId.ini", "LanguageId= 0\n");
    startFrame();
    const char* captions[4] = {"Herunterfahren", "Einstellungen", "Archiv", "Analyse starten"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(button(kButtons[i])->text(), captions[i]);
    }
    report(&SessionCbif::icStartUpFinished);
    ASSERT_TRUE(qttest::waitFor([&] { return button(IDC_START_ANALYZE)->isEnabled(); }));
    qttest::saveScreenshot(*m_frame, QStringLiteral("main-view-enabled-german"));
}

TEST_F(MainViewWindowTest, TheWaitCursorIsCountedAndAnEndWithoutABeginDoesNothing) {
    WaitCursor::begin();
    WaitCursor::begin();
    WaitCursor::end();
    EXPECT_EQ(WaitCursor::count(), 1);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    WaitCursor::end();
    WaitCursor::end();
    EXPECT_EQ(WaitCursor::count(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainViewWindowTest, ReportsPostedWhileABoxIsOpenOverTheViewReachItInTheirOrder) {
    startFrame();
    // While a box stands over the view the start-up ends and a report the
    // view does not handle arrives: the buttons are enabled before the
    // view's own box for the second report opens over the first.
    bool enabledBeforeSecond = false;
    QString secondText;
    qttest::whenModal([&](QDialog& first) {
        qttest::whenModal([&](QDialog& second) {
            enabledBeforeSecond = button(IDC_START_ANALYZE)->isEnabled();
            if (auto* label = qobject_cast<QLabel*>(qttest::findId(second, IDC_MSG_LABEL))) {
                secondText = label->text();
            }
            qttest::clickId(second, IDC_MSG_BUTTON1);
            qttest::clickId(first, IDC_MSG_BUTTON1);
        });
        report(&SessionCbif::icStartUpFinished);
        report(&SessionCbif::icLidClosed);
    });
    EXPECT_EQ(showMessageBox(L"A box over the view", 0, 0), IDOK);
    EXPECT_TRUE(enabledBeforeSecond);
    EXPECT_EQ(secondText, "Unexpected report 3.");
    EXPECT_EQ(WaitCursor::count(), 0);
}

// A dialog made by a registered maker, seen by the test.
class MadeDialog : public LumDialog {
public:
    explicit MadeDialog(DialogContext& context)
        : LumDialog(950, context.opener, context.openerClient), m_args(context.args) {
        setClientRect(context.openerClient);
        addButton(IDOK, QStringLiteral("OK"), QRect(40, 435, 110, 35));
    }

protected:
    void OnCommand(int id) override {
        m_args.inputMode = 2;
        LumDialog::OnCommand(id);
    }

private:
    DialogArgs& m_args;
};

TEST_F(MainViewWindowTest, TheViewOpensItsDialogsThroughTheFactoryAndNothingWithoutAMaker) {
    startFrame();
    DialogArgs args;
    // The test strings dialog's own maker is taken away for the test and
    // put back at its end.
    DialogFactory::instance().add(ViewDialog::TestStrings, {});
    EXPECT_FALSE(DialogFactory::instance().has(ViewDialog::TestStrings));
    EXPECT_EQ(widget().view().openDialog(ViewDialog::TestStrings, args), IDCANCEL);
    EXPECT_NE(errorLog().find("The test strings dialog is not available"), std::string::npos) << errorLog();

    DialogContext seen{nullptr, {}, nullptr, args};
    {
        const DialogRegistration registration(ViewDialog::TestStrings, [&](DialogContext& context) {
            seen.opener = context.opener;
            seen.openerClient = context.openerClient;
            seen.view = context.view;
            return std::make_unique<MadeDialog>(context);
        });
        qttest::whenModal([&](QDialog& dialog) {
            EXPECT_EQ(dialog.objectName(), "dialog950");
            qttest::clickId(dialog, IDOK);
        });
        EXPECT_EQ(widget().view().openDialog(ViewDialog::TestStrings, args), IDOK);
    }
    DialogFactory::instance().add(ViewDialog::TestStrings,
                                  [](DialogContext& context) { return std::make_unique<CTestStrings>(context); });
    EXPECT_EQ(seen.opener, &widget());
    EXPECT_EQ(seen.openerClient, QRect(0, 0, 640, 480));
    EXPECT_EQ(seen.view, &widget().view());
    EXPECT_EQ(args.inputMode, 2);
}

TEST_F(MainViewWindowTest, ThePressedButtonsReachTheirHandlers) {
    startFrame();
    report(&SessionCbif::icStartUpFinished);
    ASSERT_TRUE(qttest::waitFor([&] { return button(IDC_START_ANALYZE)->isEnabled(); }));
    const size_t requests = m_journal.entries().size();

    // Start Analyze opens the protocol dialog; its Cancel ends the analyse.
    bool protocolOpened = false;
    qttest::whenModal([&](QDialog& dialog) {
        protocolOpened = dialog.objectName() == "dialog132";
        qttest::clickId(dialog, IDCANCEL);
    });
    qttest::clickId(widget(), IDC_START_ANALYZE);
    EXPECT_TRUE(protocolOpened);

    // Shut Down asks first; yes starts the first phase.
    QString question;
    qttest::whenModal([&](QDialog& box) {
        if (auto* label = qobject_cast<QLabel*>(qttest::findId(box, IDC_MSG_LABEL))) {
            question = label->text();
        }
        EXPECT_EQ(button(box, IDC_MSG_BUTTON1)->text(), "Yes");
        EXPECT_EQ(button(box, IDC_MSG_BUTTON2)->text(), "No");
        qttest::saveScreenshot(box, QStringLiteral("shut-down-question"));
        qttest::clickId(box, IDC_MSG_BUTTON1);
    });
    qttest::clickId(widget(), IDC_SHUT_DOWN);
    EXPECT_EQ(question, "Do you want to shut the instrument down?");
    EXPECT_EQ(widget().view().getShutDownPhase(), 1);
    for (int id : kButtons) {
        EXPECT_FALSE(button(id)->isEnabled()) << id;
    }
    EXPECT_EQ(WaitCursor::count(), 1);
    const Texts all = m_journal.entries();
    EXPECT_EQ(Texts(all.begin() + long(requests), all.end()), Texts{"inShutDown"});
}

// The liquid-level errors through the window: each box (type 1, OK only)
// waits for the operator, the Settings button ends disabled, and once the box
// is closed the view asks the session for a flush outside a shut down and for
// a rinse during either phase of one.
TEST_F(MainViewWindowTest, LiquidLevelBoxesAskForTheFlushOutsideAShutDownAndForTheRinseDuringOne) {
    const struct {
        int code;
        const char* text;
    } levels[] = {
        {18000, "Wash buffer 1 is low."},
        {18001, "Wash buffer 2 is low."},
        {18002, "Distilled water is low."},
        {18003, "The waste bottle is full."},
    };
    startFrame();
    report(&SessionCbif::icStartUpFinished);
    ASSERT_TRUE(qttest::waitFor([&] { return button(IDC_START_ANALYZE)->isEnabled(); }));

    const auto eachLevel = [&](const char* phase, const std::string& request) {
        for (const auto& level : levels) {
            SCOPED_TRACE(std::string(phase) + " " + std::to_string(level.code));
            const size_t from = m_journal.entries().size();
            bool shown = false;
            qttest::whenModal([&](QDialog& box) {
                shown = true;
                expectOkBox(box, level.text, "Lumeno Warning");
                // Nothing is asked while the box waits.
                EXPECT_EQ(journalFrom(from), Texts{});
                EXPECT_FALSE(button(IDC_SETTINGS)->isEnabled());
                if (level.code == 18002 && request == "inFlushSystem") {
                    qttest::saveScreenshot(box, QStringLiteral("liquid-level-box"));
                }
                qttest::clickId(box, IDC_MSG_BUTTON1);
            });
            const int code = level.code;
            report([code](SessionCbif& receiver) { receiver.icError(new ERHError(code, 1, 2)); });
            ASSERT_TRUE(qttest::waitFor([&] { return journalFrom(from) == Texts{request}; })) << phase;
            EXPECT_TRUE(shown);
            EXPECT_FALSE(button(IDC_SETTINGS)->isEnabled());
            EXPECT_EQ(WaitCursor::count(), 0);
        }
    };
    eachLevel("no shut down", "inFlushSystem");
    for (int id : {IDC_SHUT_DOWN, IDC_ARCHIVE, IDC_START_ANALYZE}) {
        EXPECT_TRUE(button(id)->isEnabled()) << id;
    }

    // The first phase, yes to the question.
    qttest::whenModal([&](QDialog& box) { qttest::clickId(box, IDC_MSG_BUTTON1); });
    qttest::clickId(widget(), IDC_SHUT_DOWN);
    ASSERT_EQ(view().getShutDownPhase(), 1);
    eachLevel("first phase", "inRinseSystem");

    // The second, after the first rinse's message.
    qttest::whenModal([&](QDialog& box) { qttest::clickId(box, IDC_MSG_BUTTON1); });
    report(&SessionCbif::icSystemRinsed);
    ASSERT_TRUE(qttest::waitFor([&] { return view().getShutDownPhase() == 2; }));
    eachLevel("second phase", "inRinseSystem");
    for (int id : kButtons) {
        EXPECT_FALSE(button(id)->isEnabled()) << id;
    }
}

// A report code the view does not handle, through the window: text 259 with
// the code in an error box (type 2, OK only); the session is asked nothing.
TEST_F(MainViewWindowTest, AReportCodeTheViewDoesNotHandleShowsTheUnexpectedReportBox) {
    startFrame();
    report(&SessionCbif::icStartUpFinished);
    ASSERT_TRUE(qttest::waitFor([&] { return button(IDC_START_ANALYZE)->isEnabled(); }));
    const size_t from = m_journal.entries().size();
    const struct {
        plat::WParam code;
        const char* text;
    } cases[] = {{7, "Unexpected report 7."}, {4711, "Unexpected report 4711."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        bool shown = false;
        qttest::whenModal([&](QDialog& box) {
            shown = true;
            expectOkBox(box, c.text, "Lumeno Error");
            if (c.code == 4711) {
                qttest::saveScreenshot(box, QStringLiteral("unexpected-report-box"));
            }
            qttest::clickId(box, IDC_MSG_BUTTON1);
        });
        // Posted from another thread, as the bridge posts it.
        const plat::WindowHandle target = view().getWindow();
        const plat::WParam code = c.code;
        std::thread poster([target, code] { plat::postMessage(target, g_lumenoEventMessage, code, 0); });
        poster.join();
        ASSERT_TRUE(qttest::waitFor([&] { return shown; }));
    }
    EXPECT_EQ(journalFrom(from), Texts{});
    for (int id : kButtons) {
        EXPECT_TRUE(button(id)->isEnabled()) << id;
    }
}

} // namespace
