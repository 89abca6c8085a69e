// A whole analyse as the operator does it, on the program under a real X
// display (Xvfb) pressed with xdotool, on both simulators as processes:
// start-up; Start Analyze; an operator from the list and the hand-held
// reader's mode; pairs of patient id and strip read with the reader (one with
// a strip of an unknown test, one with an expired strip); the scan, which
// stops at the unknown test until its strip is taken off the plate, then
// warns of the expired one; one patient id typed on the soft keyboard; the
// analyse dialog counting the steps to the run's end; the results in the run
// list, on the built-in printer's paper and in the result file, under one new
// run number. A second run right after gets the next number and none of the
// first run's patient ids; the archive finds the first run's results by
// patient id. The board's hazard log stays empty and the error log holds
// only the unknown test's line. What is asserted comes from the program's
// screen log (rows of the lists, the analyse dialog's texts), the paper, the
// result file and the logs; pictures of the screens go to the build folder.
//
// LUMENO_SCREEN_RUN_STRIPS (1 to 28, default 3) sets the first run's valid
// strips; the times per step and the program's CPU time per step are printed.
#include "screen_support.h"

#include "SoftKeyboard.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace runtest;
using Texts = std::vector<std::string>;

constexpr std::chrono::seconds kStartUpLimit{240};
constexpr std::chrono::seconds kStepLimit{60};
constexpr int kTimeScale = 60;

constexpr int kProtocolDialog = 132;
constexpr int kRunListDialog = 129;
constexpr int kAnalyseDialog = 130;
constexpr int kArchiveDialog = 137;
constexpr int kMessageBox = 143;

// The screen's coordinates (640 x 480): the main view's buttons, the
// protocol dialog's, the run list's button row, a message box's buttons.
constexpr int kButtonRowY = 452;
constexpr int kArchiveX = 395;
constexpr int kStartAnalyzeX = 545;
constexpr int kOperatorComboX = 300, kOperatorComboY = 102;
constexpr int kOperatorOkX = 530, kOperatorOkY = 102;
constexpr int kReaderModeX = 320, kReaderModeY = 420;
constexpr int kProtocolCancelX = 65, kProtocolCancelY = 422;
constexpr int kRunListKeyboardX = 137, kRunListLidX = 227, kRunListOkX = 407;
constexpr int kRunListFirstRowX = 60, kRunListFirstRowY = 74;
constexpr int kBoxY = 292, kBoxOneX = 320, kBoxFirstX = 235;
constexpr int kKeyboardX = 3, kKeyboardY = 250;
constexpr int kArchiveKindX = 120, kArchiveKindY = 24;
constexpr int kArchiveSearchX = 455, kArchiveSearchY = 27;
constexpr int kArchiveKeyboardX = 245, kArchiveExitX = 95;

int firstRunStrips() {
    const char* value = std::getenv("LUMENO_SCREEN_RUN_STRIPS");
    const int n = value != nullptr ? std::atoi(value) : 3;
    return std::clamp(n, 1, 28);
}

// A valid strip until December 2029; item numbers the serial.
std::string validBarcode(int test, int item) {
    char code[32];
    std::snprintf(code, sizeof code, "TST%d9123254%05d", test, item);
    return code;
}
const std::string kExpiredBarcode = "TST1401325499999"; // January 2024
const std::string kUnknownBarcode = "TST9912325400077"; // no test definition TST9

std::string testName(int test) {
    return "Test strip TST" + std::to_string(test);
}

Texts split(const std::string& text, const std::string& separator) {
    Texts out;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + separator.size()) {
        out.push_back(text.substr(from, at - from));
    }
    out.push_back(text.substr(from));
    return out;
}

Texts lines(const std::string& text) {
    Texts out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') {
            l.pop_back();
        }
        out.push_back(l);
    }
    return out;
}

// The process's CPU time (user and system) in seconds.
double cpuSeconds(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) {
        return 0;
    }
    std::istringstream words(stat.substr(end + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; i <= 15 && words >> field; ++i) {
        if (i == 14) {
            user = std::atof(field.c_str());
        } else if (i == 15) {
            system = std::atof(field.c_str());
        }
    }
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The Xvfb screen file (XWD, 24 bits in 32) as a PNG.
bool saveScreen(const fs::path& xwd, const fs::path& png) {
    const std::string data = readFile(xwd);
    auto word = [&](size_t index) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + 4 * index;
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    };
    if (data.size() < 100) {
        return false;
    }
    const uint32_t headerSize = word(0), width = word(4), height = word(5), bitsPerPixel = word(11),
                   bytesPerLine = word(12), colours = word(19);
    const size_t offset = headerSize + size_t(colours) * 12;
    if (bitsPerPixel != 32 || data.size() < offset + size_t(bytesPerLine) * height) {
        return false;
    }
    QImage image(reinterpret_cast<const uchar*>(data.data() + offset), int(width), int(height), int(bytesPerLine),
                 QImage::Format_RGB32);
    std::error_code ec;
    fs::create_directories(png.parent_path(), ec);
    return image.copy().save(QString::fromStdString(png.string()), "PNG");
}

class AnalyseScreenTest : public ScreenFixture {
protected:
    struct Line {
        std::string text;
        Clock::time_point at;
        double cpu = 0;
    };

    AnalyseScreenTest() : ScreenFixture(true) {}

    void click(int x, int y, int button = 1) {
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)}));
    }

    void startScript() { ScreenFixture::startScript(kTimeScale); }

    // Reads one more line of the script; false at its end or the deadline.
    bool readMore(Clock::time_point deadline) {
        std::string got;
        if (!readLine(m_out, got, deadline)) {
            return false;
        }
        Line line{got, Clock::now(), 0};
        const std::string key = "LUMENO_BOARD_CONTROL=", peripheralKey = "LUMENO_PERIPHERAL_CONTROL=",
                          process = "run-instrument: Lumeno is process ";
        if (got.find(key) != std::string::npos) {
            std::istringstream(got.substr(got.find(key) + key.size())) >> m_board;
        }
        if (got.find(peripheralKey) != std::string::npos) {
            std::istringstream(got.substr(got.find(peripheralKey) + peripheralKey.size())) >> m_peripherals;
        }
        if (got.rfind(process, 0) == 0) {
            m_lumeno = std::atoi(got.c_str() + process.size());
        }
        if (m_lumeno > 0 && got.rfind("Lumeno: analyse (", 0) == 0) {
            line.cpu = cpuSeconds(m_lumeno);
        }
        m_output += got + "\n";
        m_lines.push_back(std::move(line));
        return true;
    }

    // The first line from the cursor on that matches; the cursor moves past
    // it. -1 after the limit.
    int waitFor(const std::function<bool(const std::string&)>& matches, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        for (size_t i = m_cursor;; ++i) {
            while (i >= m_lines.size()) {
                if (!readMore(deadline)) {
                    return -1;
                }
            }
            if (matches(m_lines[i].text)) {
                m_cursor = i + 1;
                return static_cast<int>(i);
            }
        }
    }
    bool waitLine(const std::string& line, std::chrono::seconds limit = kStepLimit) {
        return waitFor([&](const std::string& l) { return l == "Lumeno: " + line; }, limit) >= 0;
    }
    bool waitPrefix(const std::string& prefix, std::chrono::seconds limit = kStepLimit) {
        return waitFor([&](const std::string& l) { return l.rfind("Lumeno: " + prefix, 0) == 0; }, limit) >= 0;
    }
    bool dialogShown(int id, std::chrono::seconds limit = kStepLimit) {
        return waitLine("dialog " + std::to_string(id) + " shown", limit);
    }

    // Waits for a box whose text holds part, and presses the button at x.
    void answerBox(const std::string& part, int x) {
        const int at = waitFor(
            [&](const std::string& l) {
                return l.rfind("Lumeno: message box", 0) == 0 && l.find(part) != std::string::npos;
            },
            kStepLimit);
        ASSERT_GE(at, 0) << "no box with \"" << part << "\"\n" << m_output;
        ASSERT_TRUE(dialogShown(kMessageBox)) << m_output;
        click(x, kBoxY);
        ASSERT_TRUE(waitPrefix("dialog " + std::to_string(kMessageBox) + " ended with ")) << m_output;
    }

    // The run list's row (1 to 30) as last logged from the cursor's line
    // back; its cells.
    Texts runListRow(int row) const {
        const std::string prefix = "Lumeno: run list row " + std::to_string(row) + ": ";
        for (size_t i = m_cursor; i-- > 0;) {
            if (m_lines[i].text.rfind(prefix, 0) == 0) {
                return split(m_lines[i].text.substr(prefix.size()), " | ");
            }
        }
        return {};
    }

    void screenshot(const std::string& name) {
        // The screen file follows every drawing; the picture is taken once
        // it has settled (three equal reads in a row).
        const fs::path screen = frameBufferDir() / "Xvfb_screen0";
        std::string last = readFile(screen);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        for (int same = 0; same < 3 && Clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::string now = readFile(screen);
            same = now == last ? same + 1 : 0;
            last = std::move(now);
        }
        EXPECT_TRUE(saveScreen(screen, fs::path(SCREENSHOT_DIR) / (name + ".png"))) << name;
    }

    void typeOnKeyboard(const std::string& text) {
        for (char c : text) {
            bool found = false;
            for (const SoftKeyboardKey& key : softKeyboardKeys()) {
                if (key.key == static_cast<wchar_t>(c)) {
                    click(kKeyboardX + key.rect.x + key.rect.width / 2, kKeyboardY + key.rect.y + key.rect.height / 2);
                    found = true;
                    break;
                }
            }
            ASSERT_TRUE(found) << "no key " << c;
        }
    }

    // Reads the reader's scan of a pair: patient id, then the strip.
    void scanPair(const std::string& patient, const std::string& strip) {
        ASSERT_EQ(peripheralControl(m_peripherals, "scan " + patient, false), "OK\n");
        // The patient id is pending once its barcode was taken; the strip's
        // barcode follows it.
        ASSERT_EQ(peripheralControl(m_peripherals, "scan " + strip, false), "OK\n");
    }

    // A strip on the plate: its barcode and test, the patient id it gets
    // from the reader or, for one, from the soft keyboard.
    struct Strip {
        int position;
        std::string barcode;
        std::string test;
        std::string patient;
        bool byTouch = false;
    };

    pid_t m_lumeno = -1;
    std::string m_board;
    std::string m_peripherals;
    std::string m_output;
    std::vector<Line> m_lines;
    size_t m_cursor = 0;
};

TEST_F(AnalyseScreenTest, AWholeAnalyseFromTheScreenThenASecondRunAndTheArchive) {
    const int strips = firstRunStrips();
    startScript();
    ASSERT_TRUE(waitLine("buttons enabled: 1000 1001 1002 1003", kStartUpLimit)) << m_output;
    ASSERT_FALSE(m_board.empty()) << m_output;
    ASSERT_FALSE(m_peripherals.empty()) << m_output;
    ASSERT_GT(m_lumeno, 0) << m_output;
    // The results go to the built-in printer.
    ASSERT_EQ(peripheralControl(m_peripherals, "ext-printer present 0", false), "OK\n");

    // The first run's plate: valid strips of both tests, the expired one and
    // the unknown test after them.
    std::vector<Strip> plate;
    for (int i = 0; i < strips; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, i == 0 ? "TA%02d" : "PAT-A%02d", i + 1);
        plate.push_back({i, validBarcode(i % 2 + 1, i + 1), testName(i % 2 + 1), id, i == 0});
    }
    for (int p = 0; p < 30; ++p) {
        std::string label = "none";
        if (p < strips) {
            label = plate[static_cast<size_t>(p)].barcode;
        } else if (p == strips) {
            label = kExpiredBarcode;
        } else if (p == strips + 1) {
            label = kUnknownBarcode;
        }
        ASSERT_EQ(boardControl(m_board, "scanner-label " + std::to_string(p) + " " + label), "");
    }

    const auto wallStart = Clock::now();
    auto runOnce = [&](const std::vector<Strip>& strips, const std::string& tag, bool withFaults,
                       std::string& runNumber) {
        // The first run from the view's Start Analyze; the next one's
        // protocol dialog opens by itself.
        if (withFaults) {
            click(kStartAnalyzeX, kButtonRowY);
        }
        ASSERT_TRUE(dialogShown(kProtocolDialog)) << m_output;
        screenshot("screen-run-" + tag + "-protocol");
        // The first name of the list, with the wheel over the combo box.
        click(kOperatorComboX, kOperatorComboY, 5);
        click(kOperatorOkX, kOperatorOkY);
        click(kReaderModeX, kReaderModeY);
        ASSERT_TRUE(waitLine("dialog " + std::to_string(kProtocolDialog) + " ended with 1")) << m_output;
        ASSERT_TRUE(dialogShown(kRunListDialog)) << m_output;

        // Pairs read with the hand-held reader, each confirmed.
        int row = 0;
        for (const Strip& s : strips) {
            if (s.byTouch) {
                continue;
            }
            scanPair(s.patient, s.barcode);
            answerBox("Patient: " + s.patient + "  Strip: " + s.barcode, kBoxFirstX);
            ++row;
            ASSERT_TRUE(waitPrefix("run list row " + std::to_string(row) + ":  | " + s.patient + " | " + s.barcode +
                                   " |  | " + s.test))
                << m_output;
        }
        if (withFaults) {
            scanPair("PAT-AX", kExpiredBarcode);
            answerBox("Patient: PAT-AX  Strip: " + kExpiredBarcode, kBoxFirstX);
            ++row;
            ASSERT_TRUE(waitPrefix("run list row " + std::to_string(row) + ":  | PAT-AX | " + kExpiredBarcode))
                << m_output;
            // The unknown test: no pair, its message.
            scanPair("PAT-AU", kUnknownBarcode);
            answerBox("The test definition of a strip is missing.", kBoxOneX);
        }
        screenshot("screen-run-" + tag + "-runlist-before-scan");

        click(kRunListOkX, kButtonRowY);
        if (withFaults) {
            // The scan stops at the unknown test: its message; the strip is
            // taken off the plate with the lid open, and the scan repeated.
            answerBox("The test definition of a strip is missing.", kBoxOneX);
            ASSERT_TRUE(waitFor(
                            [](const std::string& l) {
                                return l.rfind("Lumeno: run list buttons: ", 0) == 0 &&
                                       l.find("[Open lid]") != std::string::npos &&
                                       l.find("[Scan]") == std::string::npos;
                            },
                            kStepLimit) >= 0)
                << m_output;
            click(kRunListLidX, kButtonRowY);
            ASSERT_TRUE(waitFor(
                            [](const std::string& l) {
                                return l.rfind("Lumeno: run list buttons: ", 0) == 0 &&
                                       l.find("[Close lid]") != std::string::npos;
                            },
                            kStepLimit) >= 0)
                << m_output;
            ASSERT_EQ(boardControl(m_board, "scanner-label " + std::to_string(strips.size() + 1) + " none"), "");
            click(kRunListLidX, kButtonRowY);
            ASSERT_TRUE(waitFor(
                            [](const std::string& l) {
                                return l.rfind("Lumeno: run list buttons: ", 0) == 0 &&
                                       l.find("[Open lid]") != std::string::npos &&
                                       l.find("[Scan]") != std::string::npos;
                            },
                            kStepLimit) >= 0)
                << m_output;
            click(kRunListOkX, kButtonRowY);
            // The expired strip: the warning, OK goes on with the others.
            answerBox("The scan found problems.", kBoxFirstX);
        }
        ASSERT_TRUE(waitFor(
                        [](const std::string& l) {
                            return l.rfind("Lumeno: run list buttons: ", 0) == 0 &&
                                   l.find("[Accept]") != std::string::npos;
                        },
                        kStepLimit * 4) >= 0)
            << m_output;

        // Every valid strip at its position, with the reader's patient id;
        // the expired strip's row stays empty.
        for (const Strip& s : strips) {
            const Texts cells = runListRow(s.position + 1);
            ASSERT_GE(cells.size(), 5u) << s.position << "\n" << m_output;
            EXPECT_EQ(cells[0], std::to_string(s.position + 1) + ".");
            EXPECT_EQ(cells[1], s.byTouch ? "" : s.patient) << s.position;
            EXPECT_EQ(cells[2], s.barcode);
            EXPECT_EQ(cells[4], s.test);
        }
        if (withFaults) {
            const Texts expired = runListRow(static_cast<int>(strips.size()) + 1);
            ASSERT_GE(expired.size(), 5u) << m_output;
            EXPECT_EQ(expired[1], "");
            EXPECT_EQ(expired[2], "");
            EXPECT_EQ(expired[4], "");
        }

        // The touch: the first row, the keyboard, the patient id typed.
        const Strip& touched = strips.front();
        ASSERT_TRUE(touched.byTouch);
        click(kRunListFirstRowX, kRunListFirstRowY);
        click(kRunListKeyboardX, kButtonRowY);
        typeOnKeyboard(touched.patient);
        ASSERT_TRUE(waitPrefix("run list row 1: 1. | " + touched.patient + " | " + touched.barcode)) << m_output;
        screenshot("screen-run-" + tag + "-runlist-scanned");

        click(kRunListOkX, kButtonRowY);
        // The dialog's opening: the run's size, its start, then the window.
        const int opened = waitFor([](const std::string& l) { return l.rfind("Lumeno: analyse dialog: ", 0) == 0; },
                                   kStepLimit);
        ASSERT_GE(opened, 0) << m_output;
        const int started = waitFor([](const std::string& l) { return l.rfind("Lumeno: analyse (start)", 0) == 0; },
                                    kStepLimit);
        ASSERT_GE(started, 0) << m_output;
        ASSERT_TRUE(dialogShown(kAnalyseDialog)) << m_output;
        ASSERT_TRUE(waitPrefix("analyse (step)")) << m_output;
        ASSERT_TRUE(waitPrefix("analyse (step)")) << m_output;
        screenshot("screen-run-" + tag + "-analyse");
        ASSERT_TRUE(waitLine("dialog " + std::to_string(kAnalyseDialog) + " ended with 1", std::chrono::minutes(6)))
            << m_output;

        // The steps: each counted on the bar, one after the other.
        const std::string info = m_lines[static_cast<size_t>(opened)].text;
        int steps = 0, slot = 0;
        std::sscanf(info.c_str(), "Lumeno: analyse dialog: %d steps, time slot %d s", &steps, &slot);
        ASSERT_GT(steps, 0) << info;
        std::vector<double> wall, cpu;
        auto last = m_lines[static_cast<size_t>(started)];
        int counted = 0, lastBar = -1;
        for (size_t i = static_cast<size_t>(started) + 1; i < m_cursor; ++i) {
            const Line& l = m_lines[i];
            const bool step = l.text.rfind("Lumeno: analyse (step)", 0) == 0;
            if (step || l.text.rfind("Lumeno: analyse (wash)", 0) == 0) {
                const size_t bar = l.text.find("| bar ");
                const int value = bar != std::string::npos ? std::atoi(l.text.c_str() + bar + 6) : -1;
                if (step) {
                    EXPECT_GT(value, lastBar) << l.text;
                    lastBar = value;
                }
                ++counted;
                wall.push_back(std::chrono::duration<double>(l.at - last.at).count());
                cpu.push_back(l.cpu - last.cpu);
                last = l;
            }
        }
        // Every step reported: the last one by the needle wash's start.
        EXPECT_EQ(counted, steps) << m_output;
        const double slotWall = double(slot) / kTimeScale;
        double wallSum = 0, wallMax = 0, cpuSum = 0, cpuMax = 0;
        for (size_t k = 1; k < wall.size(); ++k) {
            wallSum += wall[k];
            wallMax = std::max(wallMax, wall[k]);
            cpuSum += cpu[k];
            cpuMax = std::max(cpuMax, cpu[k]);
        }
        const double n = std::max<double>(1, double(wall.size()) - 1);
        std::printf("time  run %s: %zu strip(s), %d steps, slot %d s = %.3f s wall at time scale %d\n", tag.c_str(),
                    strips.size(), steps, slot, slotWall, kTimeScale);
        if (!wall.empty()) {
            std::printf("time  run %s: first step %.3f s wall\n", tag.c_str(), wall.front());
        }
        std::printf("time  run %s: steps 2 to %d: wall mean %.3f s (%.0f%% of the slot), longest %.3f s; "
                    "Lumeno's CPU mean %.3f s (%.0f%% of the slot), most %.3f s\n",
                    tag.c_str(), steps, wallSum / n, 100 * wallSum / n / slotWall, wallMax, cpuSum / n,
                    100 * cpuSum / n / slotWall, cpuMax);

        // The results in the list: the run number, a result and its reading.
        ASSERT_TRUE(waitFor(
                        [](const std::string& l) {
                            return l.rfind("Lumeno: run list buttons: ", 0) == 0 &&
                                   l.find("[Finish]") != std::string::npos;
                        },
                        kStepLimit) >= 0)
            << m_output;
        for (const Strip& s : strips) {
            const Texts cells = runListRow(s.position + 1);
            ASSERT_EQ(cells.size(), 8u) << s.position << "\n" << m_output;
            EXPECT_EQ(cells[1], s.patient);
            EXPECT_EQ(cells[2], s.barcode);
            EXPECT_FALSE(cells[3].empty());
            EXPECT_EQ(cells[4], s.test);
            EXPECT_FALSE(cells[6].empty()) << s.position;
            EXPECT_FALSE(cells[7].empty()) << s.position;
            if (runNumber.empty()) {
                runNumber = cells[3];
            }
            EXPECT_EQ(cells[3], runNumber) << s.position;
        }
        screenshot("screen-run-" + tag + "-results");
        click(kRunListOkX, kButtonRowY);
        ASSERT_TRUE(waitLine("dialog " + std::to_string(kRunListDialog) + " ended with 1")) << m_output;
    };

    std::string firstRun;
    runOnce(plate, "1", true, firstRun);
    if (HasFatalFailure()) {
        return;
    }
    const auto firstEnd = Clock::now();

    // The paper and the result file: every result once, with its patient id
    // and test, under the one run number.
    auto checkEvidence = [&](const std::vector<Strip>& strips, const std::string& runNumber) {
        const Texts paper = lines(peripheralControl(m_peripherals, "printer paper", true));
        for (const Strip& s : strips) {
            int found = 0;
            bool named = false;
            for (size_t k = 1; k < paper.size(); ++k) {
                if (paper[k].find("Pat: " + s.patient + " ") != std::string::npos) {
                    ++found;
                    named = paper[k - 1].find("Test: " + s.test) != std::string::npos;
                }
            }
            EXPECT_EQ(found, 1) << s.patient;
            EXPECT_TRUE(named) << s.patient;
        }
        const Texts results = lines(readFile(m_run.path() / "data/NAND Store/MCU/Result/LumResult.txt"));
        for (const Strip& s : strips) {
            int found = 0;
            for (const std::string& l : results) {
                const Texts f = split(l, "\t");
                if (f.size() > 7 && f[0] == s.patient) {
                    ++found;
                    EXPECT_EQ(f[1], s.barcode);
                    EXPECT_EQ(f[2], runNumber);
                    EXPECT_EQ(f[3], s.test);
                    EXPECT_EQ(f[7], "Operator 1");
                }
            }
            EXPECT_EQ(found, 1) << s.patient;
        }
        return results;
    };
    const Texts afterFirst = checkEvidence(plate, firstRun);
    for (const std::string& l : afterFirst) {
        EXPECT_EQ(l.find("PAT-AX"), std::string::npos) << "the expired strip has no result: " << l;
        EXPECT_EQ(l.find("PAT-AU"), std::string::npos) << l;
    }

    // The second run, right after: new strips, new patient ids.
    std::vector<Strip> second;
    const int secondStrips = std::min(strips, 3);
    for (int i = 0; i < secondStrips; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, i == 0 ? "TB%02d" : "PAT-B%02d", i + 1);
        second.push_back({i, validBarcode(i % 2 + 1, 101 + i), testName(i % 2 + 1), id, i == 0});
    }
    for (int p = 0; p < 30; ++p) {
        ASSERT_EQ(boardControl(m_board, "scanner-label " + std::to_string(p) + " " +
                                            (p < secondStrips ? second[static_cast<size_t>(p)].barcode : "none")),
                  "");
    }
    // The view opens the protocol dialog again by itself.
    const size_t secondFrom = m_cursor;
    std::string secondRun;
    runOnce(second, "2", false, secondRun);
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(std::atoi(secondRun.c_str()), std::atoi(firstRun.c_str()) + 1) << firstRun << " " << secondRun;
    checkEvidence(second, secondRun);
    // No patient id of the first run anywhere in the second run's list.
    for (size_t i = secondFrom; i < m_cursor; ++i) {
        const std::string& l = m_lines[i].text;
        if (l.rfind("Lumeno: run list row ", 0) == 0) {
            for (const Strip& s : plate) {
                EXPECT_EQ(l.find(" " + s.patient + " "), std::string::npos) << l;
            }
        }
        EXPECT_EQ(l.find("Lumeno: message box (type 0) [Lumeno Information] Do you want to restore"),
                  std::string::npos)
            << l;
    }

    // The archive, from the view: the first run's results by patient id.
    ASSERT_TRUE(dialogShown(kProtocolDialog)) << m_output;
    click(kProtocolCancelX, kProtocolCancelY);
    ASSERT_TRUE(waitLine("dialog " + std::to_string(kProtocolDialog) + " ended with 2")) << m_output;
    click(kArchiveX, kButtonRowY);
    ASSERT_TRUE(dialogShown(kArchiveDialog)) << m_output;
    // From the date search up to the patient id's, with the wheel.
    click(kArchiveKindX, kArchiveKindY, 4);
    click(kArchiveKindX, kArchiveKindY, 4);
    click(kArchiveKeyboardX, kButtonRowY);
    auto search = [&](const std::string& pattern, size_t rows) {
        typeOnKeyboard(pattern);
        click(kArchiveSearchX, kArchiveSearchY);
        const int at = waitFor([](const std::string& l) { return l.rfind("Lumeno: archive list: ", 0) == 0; },
                               kStepLimit);
        ASSERT_GE(at, 0) << m_output;
        EXPECT_EQ(m_lines[static_cast<size_t>(at)].text,
                  "Lumeno: archive list: " + std::to_string(rows) + " rows")
            << m_output;
        std::set<std::string> found;
        for (size_t k = 1; k <= rows; ++k) {
            const std::string prefix = "Lumeno: archive list row " + std::to_string(k) + ": ";
            const int row =
                waitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, kStepLimit);
            ASSERT_GE(row, 0) << m_output;
            const Texts cells = split(m_lines[static_cast<size_t>(row)].text.substr(prefix.size()), " | ");
            ASSERT_EQ(cells.size(), 10u) << m_lines[static_cast<size_t>(row)].text;
            for (const Strip& s : plate) {
                if (cells[1] == s.patient) {
                    found.insert(s.patient);
                    EXPECT_EQ(cells[2], s.test);
                    EXPECT_EQ(cells[7], s.barcode);
                    EXPECT_EQ(cells[8], firstRun);
                    EXPECT_EQ(cells[9], "Operator 1");
                }
            }
        }
        EXPECT_EQ(found.size(), rows) << m_output;
        screenshot("screen-run-archive");
        for (size_t k = 0; k < pattern.size(); ++k) {
            typeOnKeyboard("\b");
        }
    };
    search(plate.front().patient, 1);
    if (strips > 1) {
        // "*" stands for any one character: every reader id of the first run.
        search("PAT*A**", static_cast<size_t>(strips - 1));
    }
    click(kArchiveExitX, kButtonRowY);
    ASSERT_TRUE(waitLine("dialog " + std::to_string(kArchiveDialog) + " ended with 2")) << m_output;

    std::printf("time  wall: first run (Start Analyze to its results) %.1f s, whole test %.1f s\n",
                std::chrono::duration<double>(firstEnd - wallStart).count(),
                std::chrono::duration<double>(Clock::now() - wallStart).count());

    // The boxes shown were the expected ones only.
    size_t boxes = 0;
    for (const Line& l : m_lines) {
        boxes += l.text.rfind("Lumeno: message box", 0) == 0 ? 1 : 0;
    }
    // Run 1: a pair box per reader strip and the expired one, the unknown
    // test at the pairing and at the scan, the scan warning; run 2: a pair box
    // per reader strip.
    EXPECT_EQ(boxes, size_t(strips - 1 + 1 + 2 + 1 + secondStrips - 1)) << m_output;
    EXPECT_EQ(boardControl(m_board, "hazards"), "");
    // The error log: the unknown test's line, and the external printer's
    // connection test, which logs at error level whether it finds a printer
    // or not; no other line.
    const Texts errorLog = lines(readFile(m_run.path() / "data/NAND Store/MCU/Log/VevevariError.txt"));
    size_t unknownTest = 0;
    for (const std::string& l : errorLog) {
        if (l.find("\tError\t") == std::string::npos) {
            continue;
        }
        if (l.find("Failed to open or find TST9.ini") != std::string::npos) {
            ++unknownTest;
        } else {
            EXPECT_NE(l.find("Failed to open LPT1: with error"), std::string::npos) << "an error in the log: " << l;
        }
    }
    EXPECT_EQ(unknownTest, 1u);

    ::kill(m_script, SIGINT);
    ASSERT_TRUE(waitFor([](const std::string& l) { return l == "Lumeno ended with exit status 0"; }, kStepLimit) >= 0)
        << m_output;
}

} // namespace
