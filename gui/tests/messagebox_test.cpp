/*
 * Tests the message box as a model without a real window: CMessageBox receives type, button set
 * and texts, OnInitDialog works out the visible state, and OnButton, OnDefaultKey and OnTimer
 * answer the events. showMessageBox builds such a box and passes it either to the capture of the
 * test fixture or to the installed window layer, then returns the result of the pressed button.
 * loadLanguageString uses the same route to report a missing text. The final test covers
 * formatLanguageText, which fills a single argument into a text.
 */
#include "CMessageBox.h"
#include "GuiGlobals.h"
#include "LanguageFormat.h"
#include "MessageBox.h"
#include "MessageBoxWindow.h"
#include "guitest.h"

#include "plat/env.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Button texts 448 to 454 differ from the box's own English ones, so a test can tell where a text
// came from. The literal is split after \xfc because the c that follows is a hex digit and would
// be read as part of the escape.
constexpr const char* kTexts = "576 \"Lumeno\"\n"
                               "608 \"Error\"\n"
                               "609 \"Warning\"\n"
                               "610 \"Information\"\n"
                               "448 \"Abbruch\"\n"
                               "449 \"Nochmal\"\n"
                               "450 \"Weiter\"\n"
                               "451 \"Gut\"\n"
                               "452 \"Zur\xfc"
                               "ck\"\n"
                               "453 \"Ja\"\n"
                               "454 \"Nein\"\n"
                               "512 \"Text %d is missing\"\n";

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override { useLanguage(kTexts); }
    // Replaces the English library and loads it again, so a test may call it a second time with
    // other texts. The tables must exist before the name is stored, and the name before the load.
    void useLanguage(const std::string& texts) {
        gui.writeLanguage("English", texts);
        createLanguageTables(2);
        setLanguageLibraryName(1, "resEnglish");
        loadLanguageLibrary(1);
    }
    guitest::GuiTest gui;
};

TEST_F(MessageBoxTest, ButtonSetsTheirTextsResultsAndPlaces) {
    // The places fit a box 400 wide with equal gaps around buttons of 110. One button starts at
    // (400 - 110) / 2 = 145. Two leave gaps of 180 / 3 = 60, giving 60 and 230. Three leave 70 /
    // 4, cut to 17, giving 17, 144 and 271. A result of 0 marks a hidden button.
    const struct {
        int set;
        const wchar_t* text[3];
        int result[3];
        int x[3];
    } cases[] = {
        {0, {L"Gut", L"", L""}, {IDOK, 0, 0}, {145, 0, 0}},
        {1, {L"Gut", L"Zur\u00fcck", L""}, {IDOK, IDCANCEL, 0}, {60, 230, 0}},
        {2, {L"Abbruch", L"Nochmal", L"Weiter"}, {IDABORT, IDRETRY, IDIGNORE}, {17, 144, 271}},
        {3, {L"Ja", L"Nein", L"Zur\u00fcck"}, {IDYES, IDNO, IDCANCEL}, {17, 144, 271}},
        {4, {L"Ja", L"Nein", L""}, {IDYES, IDNO, 0}, {60, 230, 0}},
        {5, {L"Nochmal", L"Zur\u00fcck", L""}, {IDRETRY, IDCANCEL, 0}, {60, 230, 0}},
        // Refused sets stay 0.
        {6, {L"Gut", L"", L""}, {IDOK, 0, 0}, {145, 0, 0}},
        {-1, {L"Gut", L"", L""}, {IDOK, 0, 0}, {145, 0, 0}},
    };
    const int ids[3] = {IDC_MSG_BUTTON1, IDC_MSG_BUTTON2, IDC_MSG_BUTTON3};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        CMessageBox box;
        box.setButtonSet(c.set);
        box.OnInitDialog();
        EXPECT_EQ(box.getLabelRect(), (GuiRect{20, 20, 360, 80}));
        for (int i = 0; i < 3; ++i) {
            const CMessageBox::Button* b = box.getButton(ids[i]);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->visible, c.result[i] != 0) << i;
            EXPECT_EQ(b->text, c.text[i]) << i;
            if (b->visible) {
                EXPECT_EQ(b->rect, (GuiRect{c.x[i], 115, 110, 35})) << i;
            }
            // Pressing a button changes the box, so each press is made on a copy and the next
            // button meets the box as it was initialised.
            CMessageBox pressed = box;
            EXPECT_EQ(pressed.OnButton(ids[i]),
                      c.result[i] != 0 ? std::optional<int>(c.result[i]) : std::nullopt);
        }
        // An id that belongs to none of the three buttons yields no button and no result.
        EXPECT_EQ(box.getButton(1054), nullptr);
        EXPECT_EQ(box.OnButton(1054), std::nullopt);
    }
}

TEST_F(MessageBoxTest, GivenButtonTextsReplaceAndMissingTextsKeepTheirOwn) {
    CMessageBox box;
    box.setButtonSet(3);
    // Given texts win over those of the library, and an empty one leaves the library's text for
    // that button, here "Nein".
    box.setButtonTexts(L"One", L"", L"Three");
    box.OnInitDialog();
    EXPECT_EQ(box.getButton(IDC_MSG_BUTTON1)->text, L"One");
    EXPECT_EQ(box.getButton(IDC_MSG_BUTTON2)->text, L"Nein");
    EXPECT_EQ(box.getButton(IDC_MSG_BUTTON3)->text, L"Three");

    // Id 7 lies outside the table of two, so no library is in use and the buttons fall back to
    // their built-in English texts.
    loadLanguageLibrary(7); // no library
    const struct {
        int set;
        const wchar_t* own[3];
    } cases[] = {
        {1, {L"OK", L"Cancel", L""}}, {2, {L"Abort", L"Retry", L"Ignore"}}, {4, {L"Yes", L"No", L""}}};
    for (const auto& c : cases) {
        CMessageBox plain;
        plain.setButtonSet(c.set);
        plain.OnInitDialog();
        EXPECT_EQ(plain.getButton(IDC_MSG_BUTTON1)->text, c.own[0]);
        EXPECT_EQ(plain.getButton(IDC_MSG_BUTTON2)->text, c.own[1]);
        EXPECT_EQ(plain.getButton(IDC_MSG_BUTTON3)->text, c.own[2]);
    }
}

TEST_F(MessageBoxTest, AlarmOfTypeTwoUntilAButtonEndsIt) {
    setErrorNotificationInterval(7);
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        CMessageBox box;
        box.setType(type);
        box.setButtonSet(1);
        box.OnInitDialog();
        EXPECT_EQ(box.isAlarmOn(), type == 2);
        // The timer call returns true only for the alarm's own timer and only while the alarm is
        // on; timer id 2 is refused even then.
        EXPECT_EQ(box.OnTimer(CMessageBox::kAlarmTimerId), type == 2);
        EXPECT_FALSE(box.OnTimer(2));
        EXPECT_EQ(box.getAlarmPeriodMs(), 7000);
        // A hidden button ends nothing and leaves the alarm on.
        EXPECT_EQ(box.OnButton(IDC_MSG_BUTTON3), std::nullopt);
        EXPECT_EQ(box.isAlarmOn(), type == 2);
        EXPECT_EQ(box.OnButton(IDC_MSG_BUTTON2), IDCANCEL);
        EXPECT_FALSE(box.isAlarmOn());
        EXPECT_FALSE(box.OnTimer(CMessageBox::kAlarmTimerId));
    }
    CMessageBox box;
    box.setType(2);
    box.OnInitDialog();
    // The default key ends the box with the result passed in, even though the only button of this
    // set is OK. It must stop the alarm just as a button does.
    EXPECT_EQ(box.OnDefaultKey(IDCANCEL), IDCANCEL);
    EXPECT_FALSE(box.isAlarmOn());
}

TEST_F(MessageBoxTest, AlarmPeriodOfZeroOrBelowTakesTheDefault) {
    // Seconds become milliseconds, 1 giving 1000. Zero and negative values take 30 seconds, and
    // the largest int is held at the largest int, because multiplying it by 1000 would overflow.
    const struct {
        int seconds;
        int ms;
    } cases[] = {{1, 1000}, {0, 30000}, {-5, 30000}, {2147483647, 2147483647}};
    for (const auto& c : cases) {
        setErrorNotificationInterval(c.seconds);
        CMessageBox box;
        EXPECT_EQ(box.getAlarmPeriodMs(), c.ms) << c.seconds;
    }
}

TEST_F(MessageBoxTest, TitleFromTheTypeWhenNoneIsGiven) {
    // The title is text 576, a space and the word for the type: 610 for type 0, 609 for 1 and 608
    // for 2. Type 3 has no word, so the space is left at the end. A given title is used as it is.
    const struct {
        int type;
        const wchar_t* given;
        const wchar_t* title;
    } cases[] = {{0, L"", L"Lumeno Information"},
                 {1, L"", L"Lumeno Warning"},
                 {2, L"", L"Lumeno Error"},
                 {3, L"", L"Lumeno "},
                 {1, L"Own", L"Own"}};
    for (const auto& c : cases) {
        gui.boxes().boxes.clear();
        EXPECT_EQ(showMessageBox(L"msg", c.type, 1, c.given, L"b1", L"b2", L"b3"), IDOK);
        ASSERT_EQ(gui.boxes().boxes.size(), 1u);
        const guitest::ShownBox& box = gui.boxes().boxes[0];
        EXPECT_EQ(box.title, c.title);
        EXPECT_EQ(box.text, L"msg");
        EXPECT_EQ(box.type, c.type);
        EXPECT_EQ(box.buttonSet, 1);
        EXPECT_EQ(box.button[0], L"b1");
        EXPECT_EQ(box.button[1], L"b2");
        EXPECT_EQ(box.button[2], L""); // not in set 1
    }
    // The pressed button's result comes back.
    gui.boxes().answer = [](CMessageBox& box) { return *box.OnButton(IDC_MSG_BUTTON2); };
    // The answer function presses the second button, which is No in set 4. Its dereference needs
    // that button to be visible, so it would not suit set 0.
    EXPECT_EQ(showMessageBox(L"?", 0, 4), IDNO);
}

TEST_F(MessageBoxTest, TitleStaysEmptyWithoutText576AndNothingIsReported) {
    // Text 512 is present, so a missing text could be reported here. Just one box must appear,
    // which shows that the title lookup fails quietly.
    useLanguage("512 \"Text %d is missing\"\n609 \"Warning\"\n");
    showMessageBox(L"msg", 1, 0);
    ASSERT_EQ(gui.boxes().boxes.size(), 1u);
    EXPECT_EQ(gui.boxes().boxes[0].title, L"");
}

TEST_F(MessageBoxTest, LoadLanguageString) {
    std::wstring text = L"before";
    EXPECT_TRUE(loadLanguageString(text, 610));
    EXPECT_EQ(text, L"Information");
    EXPECT_TRUE(gui.boxes().boxes.empty());

    text = L"before";
    EXPECT_FALSE(loadLanguageString(text, 999));
    // A failed lookup leaves the caller's text alone, so a default put there beforehand survives.
    EXPECT_EQ(text, L"before");
    ASSERT_EQ(gui.boxes().boxes.size(), 1u);
    EXPECT_EQ(gui.boxes().boxes[0].text, L"Text 999 is missing");
    EXPECT_EQ(gui.boxes().boxes[0].type, 2);
    EXPECT_EQ(gui.boxes().boxes[0].buttonSet, 0);
    EXPECT_EQ(gui.boxes().boxes[0].title, L"Lumeno Error");

    // Without text 512: silently false.
    useLanguage("576 \"Lumeno\"\n");
    gui.boxes().boxes.clear();
    // The report needs text 512 itself. When that is missing too, no box is raised, since
    // reporting the lack of 512 would need 512 again.
    EXPECT_FALSE(loadLanguageString(text, 999));
    EXPECT_TRUE(gui.boxes().boxes.empty());
    // Without a library as well.
    loadLanguageLibrary(9);
    EXPECT_FALSE(loadLanguageString(text, 576));
    EXPECT_TRUE(gui.boxes().boxes.empty());
}

TEST_F(MessageBoxTest, LongTextsAreCutToTheLoaderBuffer) {
    useLanguage("5 \"" + std::string(300, 'x') + "\"\n");
    std::wstring text;
    // The cut to 255 characters counts as success, so the return value does not reveal it.
    EXPECT_TRUE(loadLanguageString(text, 5));
    EXPECT_EQ(text, std::wstring(255, L'x'));
}

// A window layer that notes the boxes it was given.
class CountingWindow : public MessageBoxWindow {
public:
    // Initialises the box before pressing the second button, as a real window would. The
    // dereference requires a set with at least two buttons, which are sets 1 to 5.
    int run(CMessageBox& box) override {
        box.OnInitDialog();
        ++shown;
        return *box.OnButton(IDC_MSG_BUTTON2);
    }
    int shown = 0;
};

// Sets an environment variable for one scope. The old value is read in the initialiser list,
// before the body overwrites it, and a variable that was not set before is removed again at the
// end.
class EnvValue {
public:
    EnvValue(const char* name, const char* value) : m_name(name), m_old(plat::getEnv(name)) {
        plat::setEnv(name, value, 1);
    }
    ~EnvValue() {
        if (m_old) {
            plat::setEnv(m_name, m_old->c_str(), 1);
        } else {
            plat::unsetEnv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST_F(MessageBoxTest, TheWindowLayerShowsEveryBoxAndWithoutItNoBoxIsAnswered) {
    // The capture is taken away first, so that boxes go on to the window layer instead of the
    // fixture.
    setMessageBoxWindowCapture(nullptr);
    // No window layer: nothing shows the box, so no button's result.
    EXPECT_EQ(showMessageBox(L"nowhere", 0, 4), 0);
    CountingWindow window;
    setMessageBoxWindow(&window);
    {
        // Even with the headless variable set and an empty display, an installed window layer is
        // still given the box.
        EnvValue headless("LUMENO_HEADLESS", "1");
        EnvValue display("DISPLAY", "");
        EXPECT_EQ(showMessageBox(L"shown", 2, 1), IDCANCEL);
        EXPECT_EQ(window.shown, 1);
    }
    // The layer is a local object, so its pointer must be withdrawn before the test returns. The
    // checks above use EXPECT, which lets a failed one still reach these two restoring lines.
    setMessageBoxWindow(nullptr);
    setMessageBoxWindowCapture(&gui.boxes());
}

// A number fills the first %d or %i and a text the first %s; later ones stay as they are, and so
// do %n, %x and a lone % at the end. A doubled %% becomes one % with either argument. Texts from a
// language file can therefore never ask for an argument that was not passed.
TEST(LanguageFormatTest, OnlyTheArgumentsConversionIsFilled) {
    const struct {
        const wchar_t* format;
        const wchar_t* withNumber;
        const wchar_t* withText;
    } cases[] = {
        {L"Text %d missing", L"Text 42 missing", L"Text %d missing"},
        {L"Library %s missing", L"Library %s missing", L"Library resX missing"},
        {L"%i and %d", L"42 and %d", L"%i and %d"},
        {L"%s %s %n %x", L"%s %s %n %x", L"resX %s %n %x"},
        {L"100%% of %d", L"100% of 42", L"100% of %d"},
        {L"ends with %", L"ends with %", L"ends with %"},
        {L"", L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatLanguageText(c.format, 42), c.withNumber) << c.format;
        EXPECT_EQ(formatLanguageText(c.format, std::wstring(L"resX")), c.withText) << c.format;
    }
    EXPECT_EQ(formatLanguageText(L"%d", -1), L"-1");
}

} // namespace
