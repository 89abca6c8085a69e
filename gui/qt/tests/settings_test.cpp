// The settings dialog over the main view and a journalling session: its
// buttons and texts, each page opened and closed again, the version text,
// the run number, a language change to German and back (the main view's
// captions with it), libraries that are missing or of another version
// refused, the date-and-time programs, the service dialog run from it, and
// each control that may be missing reported by its name.
#include "CServiceDlg.h"
#include "CSettings.h"
#include "SysVersion.h"
#include "service_fixture.h"

#include "plat/env.h"
#include "plat/system_info.h"

#include <QComboBox>
#include <QLabel>

#include <fstream>

namespace {

using servicetest::Texts;

// Opens the settings dialog over the main view and checks both what it shows and what it leaves
// behind: captions of the main view, files under m_root, recorded boxes and the session's
// receiver. run() builds a new dialog for each call, while the view, the session and the files
// last for the whole test, so a language or run number carries over to the next run but an open
// page does not. Actions work on the open dialog and end it with Exit or done(). The tests call
// startFrame() before they use the dialog or the version text.
constexpr int kMainButtons[4] = {IDC_SHUT_DOWN, IDC_SETTINGS, IDC_ARCHIVE, IDC_START_ANALYZE};

class SettingsTest : public servicetest::ServiceFixture {
protected:
    // Runs before each test body, so the release file is there unless a test removes it again, as
    // the one for a missing release does.
    SettingsTest() {
        // The process files' release, as an update medium brings it.
        m_root.write("NAND Store/MCU/Process Files/R1.0",
                     "[Common]\nProcessReleaseName=\"Process files release 1.0\"\n");
    }

    // The ids in missing are controls the dialog is to do without; by default it has them all.
    int run(const std::function<void(QDialog&)>& action, std::set<int> missing = {}) {
        CSettings dialog(&widget(), &view(), std::move(missing));
        return runOnView(dialog, action);
    }

    // False for a control that is absent as well as for one that is hidden. Qt also calls a
    // control hidden while its dialog is not shown, so this is of use only inside an action.
    static bool visible(const QDialog& dialog, int id) {
        QWidget* control = qttest::findId(dialog, id);
        return control != nullptr && control->isVisible();
    }

    // An id that is no push button gives an empty text, so a caption check fails instead of using
    // a null pointer.
    QString mainCaption(int id) {
        auto* b = qobject_cast<QPushButton*>(widget().control(id));
        return b != nullptr ? b->text() : QString();
    }

    std::string languageIdFile() const { return m_root.read("LangId.ini"); }

    void writeRunNumber(const std::string& content) const {
        m_root.write("NAND Store/MCU/RunNr/Runnr.txt", content);
    }

    // Chooses list entry index and presses Set on the language page.
    void setLanguage(QDialog& shown, int index) {
        // Pressed only when the page is closed, because pressing the button of an open page can
        // close it, as the version page shows.
        if (!visible(shown, CSettings::IDC_LANGUAGE_LIST)) {
            qttest::clickId(shown, CSettings::ID_LANGUAGE);
        }
        auto* list = qobject_cast<QComboBox*>(qttest::findId(shown, CSettings::IDC_LANGUAGE_LIST));
        // Returns from this helper only; the calling action goes on and fails at its own checks.
        ASSERT_NE(list, nullptr);
        // Choosing an entry changes nothing yet; the language is switched by the click on Set.
        list->setCurrentIndex(index);
        qttest::clickId(shown, CSettings::ID_SET);
    }
};

TEST_F(SettingsTest, OpensWithItsButtonsPlacedAndCaptionedAndNoPageShown) {
    startFrame();
    const int result = run([&](QDialog& shown) {
        // The positions step by 55, a height of 35 and a gap of 20: 15, 70, 125, 180, 235. Exit
        // stands apart at 425.
        expectButtons(shown,
                      {
                          {CSettings::ID_VERSION, QRect(15, 15, 110, 35), "Version"},
                          {CSettings::IDC_STATISTICS, QRect(15, 70, 110, 35), "Statistics"},
                          {CSettings::ID_LANGUAGE, QRect(15, 125, 110, 35), "Language"},
                          {CSettings::ID_TIME, QRect(15, 180, 110, 35), "Date and Time"},
                          {CSettings::IDC_SERVICE, QRect(15, 235, 110, 35), "Service"},
                          {CSettings::IDC_EXIT, QRect(15, 425, 110, 35), "Exit"},
                      },
                      &QWidget::isVisible);
        // Set has its caption and place from the start although it is hidden until a page needs
        // it.
        EXPECT_EQ(text(shown, CSettings::ID_SET), "Set");
        EXPECT_EQ(qttest::findId(shown, CSettings::ID_SET)->geometry(), QRect(320, 240, 110, 35));
        for (int id : {CSettings::ID_SET, CSettings::IDC_VERSION, CSettings::IDC_LANGUAGE_LIST}) {
            EXPECT_FALSE(visible(shown, id)) << id;
        }
        EXPECT_EQ(shown.windowTitle(), "Settings");
        EXPECT_TRUE(m_boxes.boxes.empty());
        qttest::saveScreenshot(shown, "settings-open");
        // Esc has no Cancel to press.
        qttest::keyClick(shown, Qt::Key_Escape);
        EXPECT_TRUE(shown.isVisible());
        qttest::clickId(shown, CSettings::IDC_EXIT);
    });
    EXPECT_EQ(result, IDOK);
}

TEST_F(SettingsTest, TheVersionPageShowsEveryVersionAndPressedAgainCloses) {
    // Sets a variable of the whole process, so it has to be taken back below or later tests would
    // see this text too.
    plat::setEnv("LUMENO_OS_TEXT", "Lumeno OS 4.2");
    startFrame();
    run([&](QDialog& shown) {
        qttest::clickId(shown, CSettings::ID_VERSION);
        ASSERT_TRUE(visible(shown, CSettings::IDC_VERSION));
        const QString info = text(shown, CSettings::IDC_VERSION);
        // Only the beginning and the end of the text are fixed here; what stands between them is
        // left open.
        EXPECT_TRUE(info.startsWith("Versions:\n\nGUI Version: 1.3.7.0\nLanguage Version: 1.3.7.0\n"
                                    "Application version 1.5.0.0\r\n"))
            << info.toStdString();
        EXPECT_TRUE(info.endsWith("\r\nOS version: Lumeno OS 4.2\nProcess  Version: Process files release 1.0\n"))
            << info.toStdString();
        // run() hands the action a plain QDialog, so the cast is needed to ask the dialog for its
        // current page.
        EXPECT_EQ(qobject_cast<CSettings*>(&shown)->currentPage(), PAGE_VERSION);
        EXPECT_FALSE(visible(shown, CSettings::ID_SET));
        qttest::saveScreenshot(shown, "settings-version");
        qttest::clickId(shown, CSettings::ID_VERSION);
        EXPECT_FALSE(visible(shown, CSettings::IDC_VERSION));
        EXPECT_EQ(qobject_cast<CSettings*>(&shown)->currentPage(), PAGE_NONE);
        qttest::clickId(shown, CSettings::IDC_EXIT);
    });
    // Done after the dialog has closed. versionText() is static, so the checks that follow need no
    // dialog.
    plat::unsetEnv("LUMENO_OS_TEXT");
    // Without the setting: the system's own name.
    EXPECT_NE(plat::osText().find(' '), std::string::npos);
    EXPECT_NE(CSettings::versionText().find(L"OS version: " + toQString(L"").toStdWString()), std::wstring::npos);
    const std::string os = plat::osText();
    EXPECT_NE(CSettings::versionText().find(std::wstring(os.begin(), os.end())), std::wstring::npos);
    EXPECT_TRUE(m_boxes.boxes.empty());
}

TEST_F(SettingsTest, AMissingProcessReleaseIsLoggedAndShownEmpty) {
    // Takes away the file the fixture's constructor has just written, before the frame starts.
    std::filesystem::remove(m_root.path() / "NAND Store/MCU/Process Files/R1.0");
    startFrame();
    // The line keeps its label and ends right after it, so a missing release leaves the shape of
    // the text as it was.
    EXPECT_NE(CSettings::versionText().find(L"\nProcess  Version: \n"), std::wstring::npos);
    // Read after versionText(), so the failed lookup has taken place; the log names the parameter,
    // the section and the file.
    EXPECT_NE(m_root.read("NAND Store/MCU/Log/VevevariError.txt")
                  .find("Could not find parameter ProcessReleaseName in section Common in file R1.0"),
              std::string::npos);
}

TEST_F(SettingsTest, TheStatisticsPageShowsTheRunNumberOrZeroWithAReport) {
    startFrame();
    // The optional tells a file without a number from no file at all; both must give 0 and a box.
    // The 300-character label with a tab shows that neither a long label nor another separator
    // loses the number 1234.
    const struct {
        const char* name;
        std::optional<std::string> file;
        const char* shown;
        bool reported;
    } cases[] = {
        {"label and number", "RunNr= 57\n", "Current run number: 57", false},
        {"a long label", std::string(300, 'R') + "\t1234", "Current run number: 1234", false},
        {"no number", "RunNr=\n", "Current run number: 0", true},
        {"no file", std::nullopt, "Current run number: 0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a file that is not there is no error, so the first case and the one after "no
        // file" need no special treatment.
        std::filesystem::remove(m_root.path() / "NAND Store/MCU/RunNr/Runnr.txt");
        if (c.file) {
            writeRunNumber(*c.file);
        }
        m_boxes.boxes.clear();
        run([&](QDialog& shown) {
            // The statistics line replaces the version text.
            qttest::clickId(shown, CSettings::ID_VERSION);
            // Both pages use the same control, so it must stay visible and change its text, not
            // close as on a second press of Version.
            qttest::clickId(shown, CSettings::IDC_STATISTICS);
            ASSERT_TRUE(visible(shown, CSettings::IDC_VERSION));
            EXPECT_EQ(text(shown, CSettings::IDC_VERSION), c.shown);
            EXPECT_EQ(qobject_cast<CSettings*>(&shown)->currentPage(), PAGE_STATISTICS);
            if (std::string(c.name) == "label and number") {
                qttest::saveScreenshot(shown, "settings-statistics");
            }
            qttest::clickId(shown, CSettings::IDC_EXIT);
        });
        // An unreadable number is reported once, and a readable one without any box, which sets a
        // real run number 0 apart from a failure.
        ASSERT_EQ(m_boxes.boxes.size(), c.reported ? 1U : 0U);
        if (c.reported) {
            EXPECT_EQ(m_boxes.boxes[0].text, L"The run number file could not be read.");
            EXPECT_EQ(m_boxes.boxes[0].type, 2);
        }
    }
}

TEST_F(SettingsTest, SetChangesTheLanguageOfThisDialogAndTheMainViewAndBack) {
    startFrame();
    // Both lists follow the order of kMainButtons, as the loops below pair them by index; a change
    // of order has to be made in all three.
    const char* english[4] = {"Shut Down", "Settings", "Archive", "Start Analyze"};
    const char* german[4] = {"Herunterfahren", "Einstellungen", "Archiv", "Analyse starten"};
    run([&](QDialog& shown) {
        qttest::clickId(shown, CSettings::ID_LANGUAGE);
        auto* list = qobject_cast<QComboBox*>(qttest::findId(shown, CSettings::IDC_LANGUAGE_LIST));
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->isVisible());
        EXPECT_TRUE(visible(shown, CSettings::ID_SET));
        EXPECT_EQ(list->geometry().topLeft(), QPoint(320, 120));
        EXPECT_EQ(list->width(), 110);
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->itemText(0), "Deutsch");
        EXPECT_EQ(list->itemText(1), "English");
        // The list's index is also the language id: entry 1 is English, and choosing entry 0 below
        // gives id 0 and "LanguageId= 0" in the file.
        EXPECT_EQ(list->currentIndex(), 1);
        qttest::saveScreenshot(shown, "settings-language");

        // The language in use: nothing changes, the page closes.
        qttest::clickId(shown, CSettings::ID_SET);
        EXPECT_FALSE(list->isVisible());
        EXPECT_EQ(qobject_cast<CSettings*>(&shown)->currentPage(), PAGE_NONE);
        EXPECT_EQ(languageIdFile(), "LanguageId= 1\n");

        // Set closed the page before, so the helper opens it again by itself.
        setLanguage(shown, 0);
        EXPECT_EQ(getLanguageId(), 0);
        EXPECT_EQ(languageIdFile(), "LanguageId= 0\n");
        EXPECT_FALSE(list->isVisible());
        EXPECT_FALSE(visible(shown, CSettings::ID_SET));
        for (int i = 0; i < 4; ++i) {
            // Checked without a wait: the captions must have changed by the time the click on Set
            // returns, for the main view as well as for this dialog.
            EXPECT_EQ(mainCaption(kMainButtons[i]), QString::fromUtf8(german[i]));
        }
        EXPECT_EQ(text(shown, CSettings::ID_LANGUAGE), "Sprache");
        EXPECT_EQ(text(shown, CSettings::IDC_EXIT), "Beenden");
        EXPECT_EQ(text(shown, CSettings::ID_SET), "Setzen");
        EXPECT_EQ(shown.windowTitle(), "Einstellungen");
        qttest::saveScreenshot(shown, "settings-german");

        setLanguage(shown, 1);
        EXPECT_EQ(getLanguageId(), 1);
        EXPECT_EQ(languageIdFile(), "LanguageId= 1\n");
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(mainCaption(kMainButtons[i]), english[i]);
        }
        EXPECT_EQ(text(shown, CSettings::ID_LANGUAGE), "Language");
        EXPECT_EQ(shown.windowTitle(), "Settings");
        qttest::clickId(shown, CSettings::IDC_EXIT);
    });
    // Neither the change nor the way back may show a box.
    EXPECT_TRUE(m_boxes.boxes.empty());
}

TEST_F(SettingsTest, ALibraryMissingOrOfAnotherVersionIsRefusedAndTheOldOneKept) {
    // LanguageIdN gives the name that becomes part of the library's name, LanguageN the text in
    // the list. Two entries are added to the usual ones, giving the indexes 2 and 3 used below.
    m_root.write("NAND Store/MCU/IniFiles/Languages.ini",
                 "[Initializations]\nLanguageId0=German\nLanguageId1=English\nLanguageId2=Klingon\n"
                 "LanguageId3=Older\nLanguage0=Deutsch\nLanguage1=English\nLanguage2=Klingon\nLanguage3=Older\n");
    // The keys end in the language's name, so each language has its own texts. The %s takes the
    // library's name: "No library %s" becomes "No library resKlingon".
    m_root.write("NAND Store/MCU/IniFiles/MissingLanguage.txt",
                 "[Initializations]\nErrorTitleKlingon=Missing\nErrorLabelKlingon=\"No library %s\"\n"
                 "ErrorButtonKlingon=OK\n");
    m_root.write("NAND Store/MCU/IniFiles/IllegalLanguage.txt",
                 "[Initializations]\nErrorTitleOlder=Illegal\nErrorLabelOlder=\"Wrong version\"\n"
                 "ErrorButtonOlder=OK\n");
    m_root.write("NAND Store/MCU/resOlder.lang", "1024 \"1.3.6.0\"\n417 \"Old language\"\n");
    startFrame();
    const struct {
        int index;
        std::wstring report;
    } cases[] = {{2, L"No library resKlingon"}, {3, L"Wrong version"}};
    run([&](QDialog& shown) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.index);
            m_boxes.boxes.clear();
            setLanguage(shown, c.index);
            ASSERT_FALSE(m_boxes.boxes.empty());
            // The last box is the one compared, so the check does not depend on how many came
            // before it.
            EXPECT_EQ(m_boxes.boxes.back().text, c.report);
            EXPECT_EQ(m_boxes.boxes.back().type, 2);
            EXPECT_EQ(getLanguageId(), 1);
            auto* list = qobject_cast<QComboBox*>(qttest::findId(shown, CSettings::IDC_LANGUAGE_LIST));
            // The list goes back from the refused entry to the language in use, so list, id and
            // file agree again and the next case starts from the same state.
            EXPECT_EQ(list->currentIndex(), 1);
            EXPECT_EQ(languageIdFile(), "LanguageId= 1\n");
            EXPECT_EQ(text(shown, CSettings::ID_LANGUAGE), "Language");
            EXPECT_EQ(mainCaption(IDC_SHUT_DOWN), "Shut Down");
            std::wstring loaded;
            // Text 417 is "Old language" in the refused library, so reading "Language" proves that
            // its texts were not taken over.
            EXPECT_TRUE(loadLanguageString(loaded, 417));
            EXPECT_EQ(loaded, L"Language");
        }
        qttest::clickId(shown, CSettings::IDC_EXIT);
    });
}

TEST_F(SettingsTest, TheDateAndTimePageStartsTheConfiguredProgramsOrNothingQuietly) {
    startFrame();
    // The sample instrument has none.
    run([&](QDialog& shown) {
        qttest::clickId(shown, CSettings::ID_TIME);
        EXPECT_TRUE(visible(shown, CSettings::ID_SET));
        EXPECT_EQ(qobject_cast<CSettings*>(&shown)->currentPage(), PAGE_DATE_TIME);
        qttest::saveScreenshot(shown, "settings-date-and-time");
        qttest::clickId(shown, CSettings::ID_SET);
        EXPECT_FALSE(visible(shown, CSettings::ID_SET));
        EXPECT_EQ(qobject_cast<CSettings*>(&shown)->currentPage(), PAGE_NONE);
        qttest::clickId(shown, CSettings::IDC_EXIT);
    });
    EXPECT_TRUE(m_boxes.boxes.empty());

    // Puts a small shell script in the place of a configured program; when run it leaves a marker
    // file, which is how the test learns that it was started.
    const auto program = [&](const char* name, const char* marker) {
        const std::filesystem::path file = m_root.path() / "windows" / name;
        std::filesystem::create_directories(file.parent_path());
        // The unnamed stream closes the file at the end of this statement, so the script is
        // complete before it is started. The quotes keep a marker path with spaces in one piece.
        std::ofstream(file) << "#!/bin/sh\necho started > '" << (m_root.path() / marker).string() << "'\n";
        // A newly written file is not executable, so without this the script could not be started
        // directly.
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    };
    program("control", "control-ran");
    program("registryflusher", "flusher-ran");
    const auto exists = [&](const char* marker) { return std::filesystem::exists(m_root.path() / marker); };
    run([&](QDialog& shown) {
        qttest::clickId(shown, CSettings::ID_TIME);
        // The program runs as a process of its own, so its marker may appear some time after the
        // click.
        EXPECT_TRUE(qttest::waitFor([&] { return exists("control-ran"); }));
        // Opening the page starts only the first program; the second belongs to Set and must not
        // have run yet.
        EXPECT_FALSE(exists("flusher-ran"));
        qttest::clickId(shown, CSettings::ID_SET);
        EXPECT_TRUE(qttest::waitFor([&] { return exists("flusher-ran"); }));
        qttest::clickId(shown, CSettings::IDC_EXIT);
    });
}

TEST_F(SettingsTest, ServiceRunsTheServiceDialogAndGivesTheSessionBackToTheBridge) {
    startFrame();
    const size_t from = m_journal.entries().size();
    run([&](QDialog& shown) {
        // Opened so that the action below can see the service button close the page before the
        // service dialog appears.
        qttest::clickId(shown, CSettings::ID_VERSION);
        // Has to be arranged before the click on Service, which returns only after the service
        // dialog has been closed.
        qttest::whenModal([&](QDialog& service) {
            EXPECT_EQ(service.objectName(), "dialog138");
            EXPECT_FALSE(visible(shown, CSettings::IDC_VERSION));
            EXPECT_EQ(journalFrom(from), Texts{"inEnterService"});
            qttest::clickId(service, IDOK);
        });
        qttest::clickId(shown, CSettings::IDC_SERVICE);
        // The receiver is set after service mode has been left, so the bridge gets the session
        // back only when the service dialog is done with it.
        EXPECT_EQ(journalFrom(from), (Texts{"inEnterService", "inExitService", "setItsSessionCbif"}));
        EXPECT_EQ(m_session->receiver, CallBackHandler::instance());
        EXPECT_EQ(qobject_cast<CSettings*>(&shown)->currentPage(), PAGE_NONE);
        qttest::clickId(shown, CSettings::IDC_EXIT);
    });
}

TEST_F(SettingsTest, EachMissingControlIsReportedByItsName) {
    startFrame();
    const struct {
        int id;
        const wchar_t* name;
    } cases[] = {
        {CSettings::ID_VERSION, L"ID_VERSION"}, {CSettings::IDC_STATISTICS, L"IDC_STATISTICS"},
        {CSettings::ID_LANGUAGE, L"ID_LANGUAGE"}, {CSettings::ID_TIME, L"ID_TIME"},
        {CSettings::IDC_SERVICE, L"IDC_SERVICE"}, {CSettings::IDC_EXIT, L"IDC_EXIT"},
        {CSettings::ID_SET, L"ID_SET"},          {CSettings::IDC_VERSION, L"IDC_VERSION"},
    };
    // One dialog for each control, so every report can be traced to the one id left out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        m_boxes.boxes.clear();
        run(
            [&](QDialog& shown) {
                EXPECT_EQ(qttest::findId(shown, c.id), nullptr);
                if (c.id == CSettings::IDC_VERSION) {
                    // The pages that show it show nothing.
                    qttest::clickId(shown, CSettings::ID_VERSION);
                    qttest::clickId(shown, CSettings::IDC_STATISTICS);
                }
                // Ends the dialog directly, because the Exit button may be the very control that
                // is missing.
                shown.done(IDOK);
            },
            {c.id});
        // Exactly one box: the controls that are there are not reported, and the two clicks on
        // pages without their text control add nothing.
        ASSERT_EQ(m_boxes.boxes.size(), 1U);
        // For ID_SET this gives "The control ID_SET is missing in this dialog."
        EXPECT_EQ(m_boxes.boxes[0].text, std::wstring(L"The control ") + c.name + L" is missing in this dialog.");
        EXPECT_EQ(m_boxes.boxes[0].type, 2);
    }
}

TEST_F(SettingsTest, TheMainViewsSettingsButtonOpensIt) {
    startFrame();
    // Arranged first, because OnSettings() runs the dialog and comes back only when it has been
    // closed.
    qttest::whenModal([&](QDialog& shown) {
        EXPECT_EQ(shown.objectName(), "dialog136");
        qttest::clickId(shown, CSettings::IDC_EXIT);
    });
    view().OnSettings();
    // After the settings dialog the session reports to the bridge, also when the service dialog
    // was not opened.
    EXPECT_EQ(m_session->receiver, CallBackHandler::instance());
}

} // namespace
