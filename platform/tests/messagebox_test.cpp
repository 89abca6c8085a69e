/*
 * Checks who answers a message box: the capture handler, the provider, or the fixed OK of headless
 * mode. The mode comes from the environment and the handlers are process-wide, so the fixture
 * saves the variable before each case and puts back both kinds of state after it. Each test sets
 * the environment, installs a handler and then tells from the returned number who answered.
 */
#include "plat/env.h"
#include "plat/messagebox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Restores LUMENO_HEADLESS and removes both handlers after each case.
class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("LUMENO_HEADLESS");
        hadOld_ = old != nullptr;
        if (hadOld_) {
            // Copied, because the pointer from getenv may become invalid once the variable is
            // changed.
            old_ = old;
        }
    }
    void TearDown() override {
        if (hadOld_) {
            plat::setEnv("LUMENO_HEADLESS", old_.c_str(), 1);
        } else {
            plat::unsetEnv("LUMENO_HEADLESS");
        }
        // Handlers may refer to locals of a test body that has ended, so none may stay installed
        // for the next case.
        plat::setMessageBoxProvider({});
        plat::setMessageBoxCapture({});
    }
    bool hadOld_ = false;
    std::string old_;
};

TEST_F(MessageBoxTest, HeadlessReturnsOkWithoutAskingTheProvider) {
    plat::setEnv("LUMENO_HEADLESS", "1", 1);
    bool asked = false;
    plat::setMessageBoxProvider([&](std::wstring_view, std::wstring_view, unsigned) {
        asked = true;
        // Differs from kIdOk, so the result also shows whether the provider answered.
        return 7;
    });
    EXPECT_TRUE(plat::headless());
    EXPECT_EQ(plat::messageBox(L"text"), plat::kIdOk);
    EXPECT_FALSE(asked);
}

TEST_F(MessageBoxTest, CaptureSeesTheBoxAndAnswersIt) {
    plat::setEnv("LUMENO_HEADLESS", "1", 1);
    std::wstring text, caption;
    // Starts at a value other than kMbOk, so the last check fails if the handler does not set it.
    unsigned type = 99;
    plat::setMessageBoxCapture([&](std::wstring_view t, std::wstring_view c, unsigned ty) {
        text = t;
        caption = c;
        type = ty;
        // The capture answers even though headless mode is on, and its 2 is returned in place of
        // OK.
        return 2;
    });
    EXPECT_EQ(plat::messageBox(L"hello", L"cap", plat::kMbOk), 2);
    EXPECT_EQ(text, L"hello");
    EXPECT_EQ(caption, L"cap");
    EXPECT_EQ(type, plat::kMbOk);
}

TEST_F(MessageBoxTest, ProviderShowsTheBoxWhenADisplayIsThere) {
    plat::setEnv("LUMENO_HEADLESS", "0", 1);
    const char* display = std::getenv("DISPLAY");
    std::string oldDisplay = display ? display : "";
    plat::setEnv("DISPLAY", ":0", 1);
    plat::setMessageBoxProvider([](std::wstring_view, std::wstring_view, unsigned) { return 5; });
    EXPECT_FALSE(plat::headless());
    EXPECT_EQ(plat::messageBox(L"x"), 5);
    // The pointer now only tells whether the variable existed. The value comes from the copy, so a
    // variable that was set but empty is restored as empty and not removed.
    if (display) {
        plat::setEnv("DISPLAY", oldDisplay.c_str(), 1);
    } else {
        plat::unsetEnv("DISPLAY");
    }
}

TEST_F(MessageBoxTest, ProviderShowsTheBoxAlsoWithoutADisplay) {
    // Unset, not "0" as in the test before: headless mode has to be asked for, and a missing
    // display does not switch it on.
    plat::unsetEnv("LUMENO_HEADLESS");
    const char* display = std::getenv("DISPLAY");
    const std::string oldDisplay = display ? display : "";
    plat::unsetEnv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string oldWayland = wayland ? wayland : "";
    plat::unsetEnv("WAYLAND_DISPLAY");
    // The GUI runs on an offscreen screen then: its box still waits for the
    // operator, nothing answers itself.
    plat::setMessageBoxProvider([](std::wstring_view, std::wstring_view, unsigned) { return 6; });
    EXPECT_FALSE(plat::headless());
    EXPECT_EQ(plat::messageBox(L"x"), 6);
    if (display) {
        plat::setEnv("DISPLAY", oldDisplay.c_str(), 1);
    }
    if (wayland) {
        plat::setEnv("WAYLAND_DISPLAY", oldWayland.c_str(), 1);
    }
}

} // namespace
