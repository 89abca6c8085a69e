// lumeno-whole-run: one whole analyse without a GUI, against board-sim and
// peripheral-sim already running (scripts/whole-run starts them and exports
// their settings). What the main view does around the start-up, the start-up
// with every real module, then what an operator does: strips labelled on the
// board's scanner, the run prepared and scanned, a patient id for every
// strip, the run started and waited for to its end. Then the evidence is
// checked: the result file, the printed paper, the board's hazard log and
// bottles, failed contract checks. Prints wall times: start-up, the run,
// each step against its slot, the stations' share.
//
//   lumeno-whole-run [--strips N]     (1 to 30, default 30)
//
// Exit status 0 when every check passed, 1 when one failed, 2 on bad use.
#include "SysStartupImpl.h"
#include "startup_teardown.h"

#include "Session.h"
#include "SessionCbif.h"
#include "SessionImpl.h"
#include "SessionServiceLink.h"
#include "strip.h"

#include "GuiConfiguration.h"

#include "queueidle.h"

#include "appsettings.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "placontract.h"

#include "LumLog.h"
#include "LumLogHolder.h"
#include "oxf/OXF.h"
#include "plat/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Texts = std::vector<std::string>;

constexpr int kPlateItems = 30;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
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

// A simulator's line-based control socket.
class Control {
public:
    explicit Control(const std::string& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Control() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    bool connected() const { return m_fd >= 0; }

    // The board's replies end with "OK" or an "ERR" line; the reply without "OK".
    std::string board(const std::string& line) {
        send(line);
        std::string reply;
        for (std::string l; readLine(l);) {
            if (l == "OK") {
                return reply;
            }
            reply += l + "\n";
            if (l.rfind("ERR", 0) == 0) {
                return reply;
            }
        }
        return reply + "ERR no reply\n";
    }
    // peripheral-sim: a one-line reply, or a block ending with an empty line.
    std::string peripheral(const std::string& line, bool block) {
        send(line);
        std::string reply;
        for (std::string l; readLine(l);) {
            if (!block || l.empty() || l.rfind("ERR", 0) == 0) {
                return block && l.empty() ? reply : reply + l + "\n";
            }
            reply += l + "\n";
        }
        return reply + "ERR no reply\n";
    }

private:
    void send(const std::string& line) {
        const std::string request = line + "\n";
        if (m_fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(m_fd, request.data(), request.size());
        }
    }
    bool readLine(std::string& line) {
        line.clear();
        for (;;) {
            const auto nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return true;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (m_fd < 0 || ::poll(&p, 1, 20000) <= 0) {
                return false;
            }
            char chunk[4096];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n <= 0) {
                return false;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    int m_fd = -1;
    std::string m_buffer;
};

std::map<std::string, double> fields(const std::string& reply) {
    std::map<std::string, double> out;
    std::istringstream words(reply);
    for (std::string w; words >> w;) {
        const auto eq = w.find('=');
        if (eq != std::string::npos) {
            out[w.substr(0, eq)] = std::atof(w.c_str() + eq + 1);
        }
    }
    return out;
}

// The operator's side of the session: every report with its wall time.
class Operator : public SessionCbif {
public:
    struct Report {
        std::string text;
        Clock::time_point at;
    };
    void icRunCompleted() override { add("icRunCompleted"); }
    void icError(ERHError* error) override {
        std::string text = "icError(" + std::to_string(error != nullptr ? error->getErrorCode() : -1) + "," +
                           std::to_string(error != nullptr ? error->getParam1() : -1) + "," +
                           std::to_string(error != nullptr ? error->getParam2() : -1) + ")";
        delete error;
        add(text);
    }
    void icStartUpFinished() override { add("icStartUpFinished"); }
    void icLidClosed() override { add("icLidClosed"); }
    void icLidOpened() override { add("icLidOpened"); }
    void icAnalyseStepDone() override { add("icAnalyseStepDone"); }
    void icRotatedToHome() override { add("icRotatedToHome"); }
    void icRotateOneDone() override { add("icRotateOneDone"); }
    void icServiceRunFinished() override { add("icServiceRunFinished"); }
    void icScanStripsDone() override { add("icScanStripsDone"); }
    void icScanStripsWarning(ERHError* warning) override {
        std::string text = "icScanStripsWarning(" + std::to_string(warning != nullptr ? warning->getErrorCode() : -1) +
                           ")";
        delete warning;
        add(text);
    }
    void icServiceNotify() override { add("icServiceNotify"); }
    void icDisconnectedFromPC() override { add("icDisconnectedFromPC"); }
    void icShakeDone() override { add("icShakeDone"); }
    void icSystemFlushed() override { add("icSystemFlushed"); }
    void icSystemRinsed() override { add("icSystemRinsed"); }
    void icTestPrintDone() override { add("icTestPrintDone"); }
    void icWashBufferChanged() override { add("icWashBufferChanged"); }
    void icAnalyseFinished() override { add("icAnalyseFinished"); }
    void icNeedlesWashed() override { add("icNeedlesWashed"); }

    // Waits until a report that starts with one of these arrives after the
    // first `from` reports; its index, or -1 after the limit.
    int waitFor(std::size_t from, const Texts& wanted, std::chrono::seconds limit) {
        std::unique_lock lock(m_lock);
        int found = -1;
        m_changed.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < m_reports.size(); ++i) {
                for (const std::string& w : wanted) {
                    if (m_reports[i].text.rfind(w, 0) == 0) {
                        found = static_cast<int>(i);
                        return true;
                    }
                }
            }
            return false;
        });
        return found;
    }
    std::vector<Report> reports() {
        std::lock_guard lock(m_lock);
        return m_reports;
    }
    std::size_t count() {
        std::lock_guard lock(m_lock);
        return m_reports.size();
    }

private:
    void add(std::string text) {
        {
            std::lock_guard lock(m_lock);
            m_reports.push_back({std::move(text), Clock::now()});
        }
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
};

// Strip i's barcode: TST1 and TST2 in turn, valid until December 2029.
std::string barcode(int item) {
    char code[32];
    std::snprintf(code, sizeof code, "TST%d9123254%05d", item % 2 + 1, item + 1);
    return code;
}
std::string testName(int item) {
    return "Test strip TST" + std::to_string(item % 2 + 1);
}
std::string patientId(int item) {
    char id[16];
    std::snprintf(id, sizeof id, "PAT-%02d", item + 1);
    return id;
}

class Checks {
public:
    void expect(bool ok, const std::string& what) {
        std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
        m_failed = m_failed || !ok;
    }
    bool failed() const { return m_failed; }

private:
    bool m_failed = false;
};

} // namespace

int main(int argc, char** argv) {
    int strips = kPlateItems;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--strips") == 0 && i + 1 < argc) {
            strips = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--strips N]\n", argv[0]);
            return 2;
        }
    }
    if (strips < 1 || strips > kPlateItems) {
        std::fprintf(stderr, "lumeno-whole-run: --strips takes 1 to 30\n");
        return 2;
    }
    const std::string root = env("LUMENO_ROOT");
    Control board(env("LUMENO_BOARD_CONTROL"));
    Control peripherals(env("LUMENO_PERIPHERAL_CONTROL"));
    if (root.empty() || !board.connected() || !peripherals.connected()) {
        std::fprintf(stderr, "lumeno-whole-run: needs LUMENO_ROOT and both simulators' control sockets "
                             "(LUMENO_BOARD_CONTROL, LUMENO_PERIPHERAL_CONTROL)\n");
        return 2;
    }
    const double scale = std::max(1.0, std::atof(env("LUMENO_TIME_SCALE").c_str()));
    // Simulated limits, in wall time at this scale (plus the bus's own time).
    auto limit = [scale](int simulatedSeconds) {
        return std::chrono::seconds(60 + static_cast<long>(simulatedSeconds / scale));
    };
    Checks check;

    // The strips on the plate, as the operator puts them there; the results
    // go to the built-in printer (no external one on its port).
    for (int i = 0; i < kPlateItems; ++i) {
        board.board("scanner-label " + std::to_string(i) + " " + (i < strips ? barcode(i) : "none"));
    }
    check.expect(peripherals.peripheral("ext-printer present 0", false).rfind("OK", 0) == 0,
                 "external printer taken off its port");

    // What the main view does around the start-up.
    PLAContract::setMessageBoxMode(0);
    LumLogHolder::createInstance();
    LumLogHolder::instance()->createLogs(2);
    LumLog* errors = LumLogHolder::instance()->getLog(0);
    errors->setFileName(L"NAND Store/MCU/Log/VevevariError.txt");
    errors->setLogLevel(LUM_LOG_ERROR);
    errors->setFileSize(1 << 24);
    LumLog* selfTest = LumLogHolder::instance()->getLog(1);
    selfTest->setFileName(L"NAND Store/MCU/Log/SelfTestLog.txt");
    selfTest->setLogLevel(LUM_LOG_DEVINFO);
    selfTest->setFileSize(1 << 24);
    AppSettings settings;
    {
        CfgConfigHandlerImpl names;
        names.setPath("NAND Store/MCU/IniFiles");
        readFileNames(settings);
    }
    OXF::init(0, nullptr, 0, nullptr, 100, 100, 1);
    const Clock::time_point started = Clock::now();
    {
        SysStartupImpl startup;
        startup.startUp(&settings);
    }
    Session* session = Session::instance();
    Operator op;
    session->setItsSessionCbif(&op);
    // The session's link to the service PC, as the main view hands it over.
    if (auto* impl = dynamic_cast<SessionImpl*>(session)) {
        impl->adoptServiceLink(std::make_unique<SessionServiceLink>());
    }
    session->inInitialise(&settings);
    OXF::start(1);
    const int startUp = op.waitFor(0, {"icStartUpFinished", "icError"}, limit(600));
    const bool up = startUp >= 0 && op.reports()[static_cast<std::size_t>(startUp)].text == "icStartUpFinished";
    check.expect(up, "start-up finished");
    const Clock::time_point ready = Clock::now();
    const std::map<std::string, double> busyBefore = fields(board.board("busy"));

    bool ran = false;
    if (up) {
        // The run list: prepared (level check) and scanned.
        const std::size_t mark = op.count();
        session->inPrepareRun();
        session->inScanStrips();
        int scan = op.waitFor(mark, {"icScanStripsDone", "icScanStripsWarning", "icError"}, limit(600));
        if (scan >= 0 && op.reports()[static_cast<std::size_t>(scan)].text.rfind("icScanStripsWarning", 0) == 0) {
            session->inAcceptScanWarning();
        }
        const bool scanned = scan >= 0 && op.reports()[static_cast<std::size_t>(scan)].text.rfind("icError", 0) != 0;
        check.expect(scanned, "strips scanned");
        int onPlate = 0;
        for (int i = 0; i < kPlateItems && scanned; ++i) {
            if (Strip* s = session->getPlateItem(i)) {
                ++onPlate;
                s->setPatientId(patientId(i).c_str());
            }
        }
        check.expect(onPlate == strips, std::to_string(onPlate) + " strips on the plate");
        if (scanned) {
            session->setOperator("Operator");
            const std::size_t runMark = op.count();
            const Clock::time_point runStart = Clock::now();
            session->inStartAnalyse();
            const int steps = session->getNofSteps();
            const int slot = session->getTimeslot();
            ran = op.waitFor(runMark, {"icRunCompleted"},
                             limit(std::max(steps, 1) * std::max(slot, 1) * 2 + 1200)) >= 0;
            check.expect(ran, "run completed");
            const std::vector<Operator::Report> all = op.reports();

            // Time per step against its slot, in wall time at this scale.
            std::vector<double> stepTimes;
            Clock::time_point last = runStart;
            Texts unexpected;
            for (std::size_t i = runMark; i < all.size(); ++i) {
                // The last step ends with the run's report instead of a step report.
                if (all[i].text == "icAnalyseStepDone" || all[i].text == "icAnalyseFinished") {
                    stepTimes.push_back(seconds(all[i].at - last));
                    last = all[i].at;
                } else if (all[i].text != "icRunCompleted") {
                    unexpected.push_back(all[i].text);
                }
            }
            std::string list;
            for (const std::string& u : unexpected) {
                list += " " + u;
            }
            check.expect(unexpected.empty(), "no error or other report during the run" + list);
            check.expect(static_cast<int>(stepTimes.size()) == steps,
                         std::to_string(stepTimes.size()) + " of " + std::to_string(steps) + " steps reported");
            const double slotWall = slot / scale;
            // Up to the 30th step a step goes on as soon as the stations are
            // done; from the 31st on each fills its slot.
            std::printf("time  slot %d s simulated = %.3f s wall at this scale\n", slot, slotWall);
            auto summary = [&](const char* what, std::size_t from, std::size_t to) {
                if (from >= std::min(to, stepTimes.size())) {
                    return;
                }
                double sum = 0, worst = 0;
                int over = 0;
                for (std::size_t k = from; k < std::min(to, stepTimes.size()); ++k) {
                    sum += stepTimes[k];
                    worst = std::max(worst, stepTimes[k]);
                    over += stepTimes[k] > slotWall ? 1 : 0;
                }
                const std::size_t n = std::min(to, stepTimes.size()) - from;
                std::printf("time  %s (%zu): mean %.3f s (%.0f%% of the slot), longest %.3f s (%.0f%%), "
                            "%d longer than the slot\n",
                            what, n, sum / n, 100 * sum / n / slotWall, worst, 100 * worst / slotWall, over);
            };
            if (!stepTimes.empty()) {
                std::printf("time  step 1 (needle flush, plate home, first step): %.3f s\n", stepTimes.front());
            }
            summary("steps 2 to 30", 1, 30);
            summary("steps from 31", 30, stepTimes.size());
            // A step's report may come late and the next one early; the slots
            // keep their pace when each step ends near the end of its slot.
            if (stepTimes.size() > 30) {
                double end = 0, lag = 0, worst = 0;
                for (std::size_t k = 30; k < stepTimes.size(); ++k) {
                    end += stepTimes[k];
                    lag = end - static_cast<double>(k - 29) * slotWall;
                    worst = std::max(worst, lag);
                }
                std::printf("time  steps from 31 against their slots' ends: latest %.3f s behind, the last "
                            "%.3f s %s\n",
                            worst, std::abs(lag), lag >= 0 ? "behind" : "ahead");
            }
        }
    }
    const Clock::time_point ended = Clock::now();
    const std::map<std::string, double> busyAfter = fields(board.board("busy"));

    std::printf("time  start-up %.1f s, run (prepare to completed) %.1f s, whole %.1f s wall at time scale %g\n",
                seconds(ready - started), seconds(ended - ready), seconds(ended - started), scale);
    // The stations' share: the simulated time their motors moved and their
    // pumps ran (summed over the station's devices), against the run's.
    const double runMs = busyAfter.count("now") && busyBefore.count("now") ? busyAfter.at("now") - busyBefore.at("now")
                                                                           : 0;
    auto busy = [&](const Texts& keys) {
        double ms = 0;
        for (const std::string& k : keys) {
            ms += busyAfter.count(k) && busyBefore.count(k) ? busyAfter.at(k) - busyBefore.at(k) : 0;
        }
        return ms;
    };
    const struct {
        const char* station;
        Texts devices;
    } stations[] = {{"rotation plate", {"motor6"}},
                    {"dispense station", {"motor0", "motor1", "motor2", "motor7", "ao0", "ao2"}},
                    {"wash station 1", {"motor3", "ao1", "ao4"}},
                    {"wash station 2", {"motor4", "ao5", "ao6"}},
                    {"drier", {"motor5", "ao3"}},
                    {"OD reader", {"od"}}};
    if (runMs > 0) {
        for (const auto& s : stations) {
            const double ms = busy(s.devices);
            std::printf("time  %-16s %8.1f s wall (%5.1f%% of the run)\n", s.station, ms / 1000 / scale,
                        100 * ms / runMs);
        }
    }

    if (ran) {
        // Every strip's line in the result file: patient id, barcode, run
        // number, test name, ... (tab-separated, a header line first).
        const Texts results = lines(readFile(root + "/NAND Store/MCU/Result/LumResult.txt"));
        int resultLines = 0;
        for (int i = 0; i < strips; ++i) {
            int found = 0;
            for (const std::string& l : results) {
                Texts field;
                std::istringstream in(l);
                for (std::string f; std::getline(in, f, '\t');) {
                    field.push_back(f);
                }
                found += field.size() > 3 && field[0] == patientId(i) && field[1] == barcode(i) &&
                                 field[3] == testName(i)
                             ? 1
                             : 0;
            }
            if (found == 1) {
                ++resultLines;
            } else {
                check.expect(false, "result line of " + patientId(i) + " (" + barcode(i) + ", " + testName(i) +
                                        ") found " + std::to_string(found) + " time(s)");
            }
        }
        check.expect(resultLines == strips, std::to_string(resultLines) + " result lines with their patient id "
                                                                          "and test");

        // Every result on the paper, once, under its own test name.
        const Texts paper = lines(peripherals.peripheral("printer paper", true));
        for (std::size_t k = 0; k < std::min<std::size_t>(paper.size(), 2); ++k) {
            std::printf("paper %s\n", paper[k].c_str());
        }
        int printed = 0;
        for (int i = 0; i < strips; ++i) {
            int found = 0;
            bool named = false;
            for (std::size_t k = 1; k < paper.size(); ++k) {
                if (paper[k].find("Pat: " + patientId(i) + " ") != std::string::npos) {
                    ++found;
                    named = paper[k - 1].find("Test: " + testName(i)) != std::string::npos;
                }
            }
            if (found == 1 && named) {
                ++printed;
            } else {
                check.expect(false, patientId(i) + " printed " + std::to_string(found) + " time(s)" +
                                        (named ? "" : ", not under \"" + testName(i) + "\""));
            }
        }
        bool paperErrors = false;
        for (const std::string& l : paper) {
            paperErrors = paperErrors || l.rfind("error", 0) == 0;
        }
        check.expect(printed == strips && !paperErrors,
                     std::to_string(printed) + " results on the paper, each with its patient id and test name");
    }

    // The board: no hazard, no bottle dry or at its sensor, the waste below full.
    const std::string hazards = board.board("hazards");
    check.expect(hazards.empty(), "hazard log empty" + (hazards.empty() ? "" : ":\n" + hazards));
    const struct {
        const char* name;
        const char* bottle;
        int sensor;
    } bottles[] = {{"wash buffer 1", "wb1", 1}, {"wash buffer 2", "wb2", 2}, {"distilled water", "water", 5},
                   {"waste", "waste", 4}};
    for (const auto& b : bottles) {
        const double ml = fields(board.board(std::string("bottle ") + b.bottle))["ml"];
        const bool sensor = fields(board.board("di " + std::to_string(b.sensor)))["active"] != 0;
        char text[96];
        std::snprintf(text, sizeof text, "%s %.0f ml, %s", b.name, ml,
                      b.sensor == 4 ? (sensor ? "full" : "below full") : (sensor ? "low" : "above its low level"));
        check.expect(!sensor && ml > 0, text);
    }
    Texts failed;
    PLAContract::getFailedChecks(failed);
    std::string failedText;
    for (const std::string& f : failed) {
        failedText += "\n  " + f;
    }
    check.expect(failed.empty(), "no failed contract check" + failedText);
    const Texts errorLog = lines(readFile(root + "/NAND Store/MCU/Log/VevevariError.txt"));
    std::printf("log   %zu line(s) in the error log\n", errorLog.size());

    // The run list closes (the plate's strips deleted), then everything is
    // taken down as the program does: the main thread idle, the modules, the
    // framework.
    if (up) {
        session->inClearPlate();
    }
    sctest::drainQueue(*OMMainThread::instance(0));
    startuptest::tearDownStartUp();
    OXF::end();
    std::printf("%s\n", check.failed() ? "whole run: FAILED" : "whole run: passed");
    return check.failed() ? 1 : 0;
}
