// The program on a real X display (Xvfb), pressed with xdotool at the
// screen's coordinates, on both simulators as processes: the start-up to the
// enabled buttons, Shut Down, Yes, the first rinse, its message answered, the
// second rinse and the power-off message; the program ends with exit 0, the
// session has shut down, the board's hazard log is empty. And with the water
// bottle empty at start-up: the liquid-level box waits for its answer and
// nothing repeats meanwhile; with a motor failing the self test: Shut Down is
// still offered and shuts down.
#include "screen_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace runtest;

constexpr std::chrono::seconds kStartUpLimit{240};
constexpr std::chrono::seconds kStepLimit{120};

class ScreenTest : public ScreenFixture {
protected:
    // Waits until a visible window of that exact title exists.
    bool windowShown(const std::string& title) {
        return xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
    }
    bool click(int x, int y) { return xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }

    // Reads the script's lines until one equals line (a prefix when
    // prefix is set); the lines read are kept.
    bool until(const std::string& line, std::chrono::seconds limit, bool prefix = false) {
        const auto deadline = Clock::now() + limit;
        for (std::string got; readLine(m_out, got, deadline);) {
            m_output += got + "\n";
            m_lines.push_back(got);
            const std::string key = "LUMENO_BOARD_CONTROL=";
            if (got.rfind("board-sim: ", 0) == 0 && got.find(key) != std::string::npos) {
                std::istringstream words(got.substr(got.find(key) + key.size()));
                words >> m_control;
                if (m_onBoard) {
                    m_onBoard();
                }
            }
            if (prefix ? got.rfind(line, 0) == 0 : got == line) {
                return true;
            }
        }
        return false;
    }

    void startScript() { ScreenFixture::startScript(10); }

    // Shut Down, Yes, the first rinse's message answered, the second rinse's
    // end and the power-off message answered: the program ends with 0, the
    // session has shut down, the hazard log is empty.
    void shutDownFromTheScreen() {
        // Shut Down (40, 435, 110 x 35), then Yes in the box at 120, 160.
        ASSERT_TRUE(click(95, 452));
        ASSERT_TRUE(until("Lumeno: message box (type 0) [Lumeno Information] Do you want to shut the instrument down?",
                          kStepLimit))
            << m_output;
        ASSERT_TRUE(windowShown("Lumeno Information"));
        ASSERT_TRUE(click(120 + 60 + 55, 160 + 115 + 17));
        ASSERT_TRUE(until("Lumeno: buttons enabled: none", kStepLimit)) << m_output;

        // The first rinse reported: its message, OK (one button at x 145).
        ASSERT_TRUE(until("Lumeno: message box (type 0) [Lumeno Information] The system is rinsed. Press OK to rinse "
                          "again and shut down.",
                          kStepLimit))
            << m_output;
        ASSERT_TRUE(windowShown("Lumeno Information"));
        ASSERT_TRUE(click(120 + 145 + 55, 160 + 115 + 17));

        // The second: the power-off message.
        ASSERT_TRUE(until("Lumeno: message box (type 0) [Lumeno Information] The instrument can be switched off now.",
                          kStepLimit))
            << m_output;
        ASSERT_FALSE(m_control.empty()) << m_output;
        EXPECT_EQ(boardControl(m_control, "hazards"), "");
        const std::string selfTestLog = readFile(m_run.path() / "data/NAND Store/MCU/Log/SelfTestLog.txt");
        EXPECT_NE(selfTestLog.find("System shuts down"), std::string::npos) << selfTestLog;
        ASSERT_TRUE(windowShown("Lumeno Information"));
        ASSERT_TRUE(click(120 + 145 + 55, 160 + 115 + 17));
        ASSERT_TRUE(until("Lumeno ended with exit status 0", kStepLimit)) << m_output;
        EXPECT_EQ(waitExit(m_script), 0) << m_output;
        m_script = -1;
    }

    // Reads what the script writes during that time.
    void readFor(std::chrono::seconds time) { until(std::string(1, '\0'), time); }

    size_t count(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& l : m_lines) {
            n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }

    std::string m_output;
    std::vector<std::string> m_lines;
    std::string m_control;
    std::function<void()> m_onBoard;
};

TEST_F(ScreenTest, ShutDownFromTheScreenEndsTheProgramAfterBothRinses) {
    ASSERT_FALSE(m_x.display().empty()) << "Xvfb did not start (scripts/setup-deps installs it)";
    ASSERT_TRUE(xdotool({"version"})) << "xdotool is missing (scripts/setup-deps installs it)";
    startScript();

    ASSERT_TRUE(until("Lumeno: buttons enabled: 1000 1001 1002 1003", kStartUpLimit)) << m_output;
    EXPECT_NE(m_output.find("Lumeno: window open on the xcb platform"), std::string::npos) << m_output;
    ASSERT_TRUE(windowShown("Lumeno"));

    ASSERT_NO_FATAL_FAILURE(shutDownFromTheScreen());
    const std::string errorLog = readFile(m_run.path() / "data/NAND Store/MCU/Log/VevevariError.txt");
    EXPECT_EQ(errorLog.find("\tError\t"), std::string::npos) << errorLog;
}

TEST_F(ScreenTest, AnEmptyBottleAtStartUpIsReportedOnceAndItsBoxWaitsForTheOperator) {
    ASSERT_FALSE(m_x.display().empty()) << "Xvfb did not start (scripts/setup-deps installs it)";
    // The water bottle emptied as soon as the board is there, long before the
    // start-up's flush.
    m_onBoard = [this] { boardControl(m_control, "bottle water 0"); };
    startScript();
    const std::string box = "Lumeno: message box (type 1) [Lumeno Warning] Distilled water is low.";
    ASSERT_TRUE(until(box, kStartUpLimit)) << m_output;
    ASSERT_TRUE(windowShown("Lumeno Warning"));
    // Unanswered, the box stays and nothing else is shown or asked for: the
    // script's output over the next seconds holds no further box.
    readFor(std::chrono::seconds(5));
    EXPECT_EQ(count("Lumeno: message box"), 1u) << m_output;
    const std::string errorLog = readFile(m_run.path() / "data/NAND Store/MCU/Log/VevevariError.txt");
    size_t errors = 0;
    for (size_t at = errorLog.find("\tError\t"); at != std::string::npos; at = errorLog.find("\tError\t", at + 1)) {
        ++errors;
    }
    EXPECT_LE(errors, 2u) << errorLog;
    EXPECT_EQ(boardControl(m_control, "hazards"), "");
    // The start-up is not over (the session waits for the flush again): Shut
    // Down is not offered, as the session would not take it.
    EXPECT_EQ(count("Lumeno: buttons enabled: 1000"), 0u) << m_output;

    // Refilled and answered: the flush is asked for again and the start-up
    // ends with the buttons enabled.
    boardControl(m_control, "bottle water 2000");
    ASSERT_TRUE(click(120 + 145 + 55, 160 + 115 + 17));
    ASSERT_TRUE(until("Lumeno: buttons enabled: 1000 1001 1002 1003", kStartUpLimit)) << m_output;
    ::kill(m_script, SIGINT);
    ASSERT_TRUE(until("Lumeno ended with exit status 0", kStepLimit)) << m_output;
    EXPECT_EQ(count("Lumeno: message box (type 1)"), 1u) << m_output;
}

// The plate's motor never ends its reference run, the last one: the self
// test, and with it the start-up, ends with an error. Shut Down is offered with Settings; the shut
// down from the screen then runs as after a good start-up.
TEST_F(ScreenTest, AStartUpThatAnErrorEndedCanStillBeShutDownFromTheScreen) {
    ASSERT_FALSE(m_x.display().empty()) << "Xvfb did not start (scripts/setup-deps installs it)";
    m_onBoard = [this] { boardControl(m_control, "motor-fault 6 nocompletion"); };
    startScript();
    ASSERT_TRUE(until("Lumeno: message box (type 2) [Lumeno Error]", kStepLimit, true)) << m_output;
    ASSERT_TRUE(until("Lumeno: buttons enabled: 1000 1001", kStepLimit)) << m_output;
    ASSERT_TRUE(windowShown("Lumeno Error"));
    ASSERT_TRUE(click(120 + 145 + 55, 160 + 115 + 17));
    const std::string errorLog = readFile(m_run.path() / "data/NAND Store/MCU/Log/VevevariError.txt");
    EXPECT_NE(errorLog.find("Failed to go to home for SM_MOTOR_ROT_MOVE"), std::string::npos) << errorLog;

    ASSERT_NO_FATAL_FAILURE(shutDownFromTheScreen());
    EXPECT_EQ(count("Lumeno: buttons enabled: 1000 1001 1002 1003"), 0u) << m_output;
}

} // namespace
