// The service dialog against board-sim and peripheral-sim, each a separate
// process, after the whole start-up on the sample tree: from the main view's
// Settings and its Service, the dialog connects by cable, then through the
// modem, to peripheral-sim's service PC; the PC announces itself, asks the
// door status, reads a file and a missing one, moves the plate home and gets
// the right answers; the same button disconnects. OK leaves service mode: the session is ready
// and takes its reports to the bridge again, and a run starts (stopped after
// its first step). No unexpected box, the hazard log empty.
#include "CAnalyse.h"
#include "CRunList.h"
#include "CServiceDlg.h"
#include "CSettings.h"
#include "CallBackHandler.h"
#include "ComSerialReceive.h"
#include "ComSerialReceiveImpl.h"
#include "Session.h"
#include "SessionImpl.h"
#include "board_view_fixture.h"

#include "LumTypes.h"

#include "plat/text.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using State = SessionImpl::State;

// This limit bounds the modal dialogs, the strip scan and the wait for the run's first step, which
// depend on slow board work.
constexpr int kLimitMs = boardview::kStartUpLimitMs;
// Bounds the single waits on the service link and is the default of sessionIn(), so a dead link
// ends a step after 30 s.
constexpr int kLinkLimitMs = 30000;
constexpr const char* kTst1 = "TST1912325400001";

// The file the PC reads: line ends, a quote and a control byte, as they are.
constexpr const char* kFileName = "/NAND Store/MCU/service-pc.txt";
// 25 bytes: 10 for "Service PC", 2 for CR LF, 5 for "read " with its space, 6 for the quoted word,
// then the control byte and the final LF.
const std::string kFileBytes = "Service PC\r\nread \"test\"\x01\n";
// A raw string, so the backslashes are characters of the expected reply: the PC's record shows the
// bytes in quotes and escaped.
constexpr const char* kFileShown = R"("Service PC\r\nread \"test\"\x01\n")";

// The number of entries is what "all enabled" is measured against, so a button added to the dialog
// has to be added here to be covered. The order is also the order of the ids enabledButtons()
// returns.
constexpr int kAllButtons[] = {CServiceDlg::IDC_FLUSH_SYSTEM,  CServiceDlg::IDC_CHANGE_WASH_BUFFER,
                               CServiceDlg::IDC_WASH_NEEDLES,  CServiceDlg::IDC_RINSE_SYSTEM,
                               CServiceDlg::IDC_CONNECT_CABLE, CServiceDlg::IDC_CONNECT_MODEM,
                               IDOK};

// A button that is missing, or is not a QPushButton, is left out just like a disabled one. A
// result as long as kAllButtons therefore shows that each one exists and is enabled.
std::vector<int> enabledButtons(const QWidget& dialog) {
    std::vector<int> ids;
    for (int id : kAllButtons) {
        auto* b = qobject_cast<QPushButton*>(qttest::findId(dialog, id));
        if (b != nullptr && b->isEnabled()) {
            ids.push_back(id);
        }
    }
    return ids;
}

QString caption(const QWidget& dialog, int id) {
    auto* b = qobject_cast<QPushButton*>(qttest::findId(dialog, id));
    return b != nullptr ? b->text() : QString("<none>");
}

// Null when there is no session or it is of another class. The test asserts once, after the
// start-up, that it is not null; the later calls rely on that.
SessionImpl* session() {
    return dynamic_cast<SessionImpl*>(Session::instance());
}

// Asks the session again at each poll and returns false when the time is up. A state that is
// passed through between two polls can be missed, so wait for states in which the session rests.
bool sessionIn(State state, int limitMs = kLinkLimitMs) {
    return qttest::waitFor([&] { return session()->getState() == state; }, limitMs);
}

// The test's end of the service PC: it sends commands to the simulator and reads back what the PC
// received. It holds only a reference, so the simulator process object must outlive it.
class ServicePcLine {
public:
    ServicePcLine(periphsim::client::PeripheralSimProcess& sim) : m_sim(sim) {}

    std::string state() { return m_sim.command("pc state"); }
    // Looks for the part anywhere in the state text and polls until it turns up, because the line
    // goes up and down some time after the action that causes it.
    bool stateHolds(const std::string& part) {
        return qttest::waitFor([&] { return state().find(part) != std::string::npos; }, kLinkLimitMs);
    }
    // Sends one command and waits for one more record from the instrument;
    // that record without its frame number.
    std::string ask(const std::string& command) {
        // Counted before the command goes out. Counted afterwards, a quick answer would already be
        // included and the wait below would look for one record too many.
        const std::size_t before = m_sim.block("pc replies").size();
        const std::string queued = m_sim.command("pc " + command);
        // The failure comes back as text rather than as an assertion, so the caller's EXPECT_EQ
        // shows it beside the answer it wanted.
        if (!queued.starts_with("OK frame ")) {
            return "not sent: " + queued;
        }
        // Declared outside the lambda so that the records of the last poll are still there after
        // the wait.
        std::vector<std::string> lines;
        if (!qttest::waitFor(
                [&] {
                    lines = m_sim.block("pc replies");
                    return lines.size() > before;
                },
                kLinkLimitMs)) {
            return "no answer to " + command + "; " + state();
        }
        // The first new record: with 3 records before the command, it is the one at index 3.
        // Further records would not change the result here; the test's count of the replies finds
        // them.
        const std::string& line = lines.at(before);
        // Cuts up to and including the first space. Without a space, find() gives npos, npos + 1
        // wraps to 0 and the whole line is returned.
        return line.substr(line.find(' ') + 1);
    }

private:
    periphsim::client::PeripheralSimProcess& m_sim;
};

// Tolerates an index past the end, since failure messages ask for a box that may not exist, such
// as the third when two are expected.
std::wstring boxText(const guitest::BoxRecorder& boxes, std::size_t index) {
    return index < boxes.boxes.size() ? boxes.boxes[index].text : L"<none>";
}

class ServiceDialogOnTheSimulators : public boardview::BoardViewFixture {};

TEST_F(ServiceDialogOnTheSimulators, ConnectsByCableAndByModemToTheServicePcAndARunStartsAfterwards) {
    ServicePcLine pc(peripherals);
    // Set before the start-up so that no box waits for a user. Boxes with button set 4 get Yes,
    // which later also confirms the stop of the run; others get OK.
    boxes.answer = [](CMessageBox& box) { return box.getButtonSet() == 4 ? IDYES : IDOK; };

    const char* root = std::getenv("LUMENO_ROOT");
    ASSERT_NE(root, nullptr);
    {
        // substr(1) drops the leading slash: appending an absolute path with "/" would replace the
        // root instead of extending it. Binary mode keeps CR LF and the control byte unchanged,
        // and the block closes the file before the program starts.
        std::ofstream file(std::filesystem::path(root) / std::string(kFileName).substr(1), std::ios::binary);
        file << kFileBytes;
    }

    startView();
    waitForButtons();
    // The qualified name is needed: the new variable is already in scope in its own initialiser
    // and hides the fixture's view().
    LumenoViewWidget& view = BoardViewFixture::view();
    ASSERT_TRUE(boxes.boxes.empty()) << plat::narrow(boxes.boxes[0].text);
    ASSERT_NE(session(), nullptr);
    ASSERT_EQ(session()->getState(), State::Ready);

    const std::string doorInput = "di " + std::to_string(DI_SENSOR_DOOR_CLOSED);
    // One pass per way to connect. The door is closed in the cable pass and open in the modem
    // pass, so both values of the door status are asked for.
    const struct {
        const char* name;
        int button;
        bool viaModem;
        const char* connecting;
        const char* idleCaption;
        bool doorOpen; // the board's door open while the PC asks
    } lines[] = {
        {"cable", CServiceDlg::IDC_CONNECT_CABLE, false, "Connecting by cable ...", "Connect by cable", false},
        {"modem", CServiceDlg::IDC_CONNECT_MODEM, true, "Connecting by modem ...", "Connect by modem", true},
    };

    // Set by the inner callback. Its checks would be skipped unnoticed if the service dialog never
    // opened, so the flag is asserted after the clicks.
    bool serviceShown = false;
    // Runs on over both passes, because the simulator's list of replies is not emptied between
    // them.
    std::size_t answers = 0;
    // Armed before the click on Settings further down: that click returns only after the dialog
    // has closed, so what is to happen inside must be set up first.
    qttest::whenModal(
        [&](QDialog& settings) {
            EXPECT_EQ(settings.objectName(), QString("dialog%1").arg(CSettings::kDialogId));
            qttest::whenModal(
                [&](QDialog& service) {
                    serviceShown = true;
                    ASSERT_EQ(service.objectName(), QString("dialog%1").arg(CServiceDlg::kDialogId));
                    ASSERT_TRUE(sessionIn(State::ServiceIdle));
                    EXPECT_EQ(enabledButtons(service).size(), std::size(kAllButtons));
                    for (const auto& line : lines) {
                        SCOPED_TRACE(line.name);
                        // Emptied for each pass, so that box 0 is the connect message and box 1
                        // the disconnect message of this line.
                        boxes.boxes.clear();
                        qttest::clickId(service, line.button);
                        EXPECT_EQ(caption(service, line.button), line.connecting);
                        // While connecting, and later while connected, only the button that was
                        // pressed stays enabled; the other way to connect, the wash functions and
                        // OK are locked.
                        EXPECT_EQ(enabledButtons(service), std::vector<int>{line.button});
                        // The link objects are made and the reader reads the port.
                        ASSERT_TRUE(sessionIn(State::PcConnected)) << board.logText();
                        // The state alone is not enough: a command sent before the reader reads
                        // could be lost. The instance is fetched at each poll, so a reader not yet
                        // made just means waiting on.
                        ASSERT_TRUE(qttest::waitFor(
                            [] {
                                auto* reader = dynamic_cast<ComSerialReceiveImpl*>(ComSerialReceive::instance());
                                return reader != nullptr &&
                                       reader->getState() == ComSerialReceiveImpl::State::Reading;
                            },
                            kLinkLimitMs))
                            << board.logText();
                        if (line.viaModem) {
                            // The instrument has put the modem into answer mode.
                            EXPECT_EQ(peripherals.command("modem state"), "OK model=analog echo=0 s0=1 connected=0");
                            // The modem line comes up only when the PC dials in, whereas the cable
                            // line is waited for without a dial.
                            ASSERT_EQ(peripherals.command("pc dial"), "OK");
                            ASSERT_TRUE(pc.stateHolds("line=modem up=1")) << pc.state();
                        } else {
                            ASSERT_TRUE(pc.stateHolds("line=cable up=1")) << pc.state();
                        }

                        // The PC announces itself: the dialog's button disconnects now.
                        EXPECT_EQ(pc.ask("notify"), "id=9 length=0");
                        // The PC's answer and the box on the screen arrive by different ways, so
                        // having the answer does not mean that the box has been shown.
                        ASSERT_TRUE(qttest::waitFor([&] { return !boxes.boxes.empty(); }, kLinkLimitMs));
                        EXPECT_EQ(boxText(boxes, 0), L"The service PC is connected.");
                        EXPECT_EQ(caption(service, line.button), "Disconnect");
                        EXPECT_EQ(enabledButtons(service), std::vector<int>{line.button});
                        EXPECT_TRUE(sessionIn(State::PcLidClosed));
                        qttest::saveScreenshot(service,
                                               QString("service-dialog-on-the-simulators-%1").arg(line.name));

                        // The door as the board has it, the wash buffer in use.
                        if (line.doorOpen) {
                            // Holds the input at 0 until release-di below gives it back; the check
                            // after the release makes sure the next steps start with the door
                            // closed again.
                            board.control("set-di " + std::to_string(DI_SENSOR_DOOR_CLOSED) + " 0");
                        }
                        EXPECT_EQ(board.control(doorInput), line.doorOpen ? "active=0\n" : "active=1\n");
                        // Taken from the session, since the buffer in use depends on the sample
                        // tree. With buffer 1 and the door open the answer ends in "door-closed=0
                        // wash-buffer=1".
                        const std::string buffer = session()->isWashBuffer2Selected() ? "2" : "1";
                        EXPECT_EQ(pc.ask("door-status"), "id=27 length=8 door-closed=" +
                                                             std::string(line.doorOpen ? "0" : "1") +
                                                             " wash-buffer=" + buffer);
                        if (line.doorOpen) {
                            board.control("release-di " + std::to_string(DI_SENSOR_DOOR_CLOSED));
                            EXPECT_EQ(board.control(doorInput), "active=1\n");
                        }
                        // The expected length is a fixed 300 plus the file's bytes, here 300 + 25
                        // = 325.
                        EXPECT_EQ(pc.ask(std::string("read ") + kFileName),
                                  "id=1 length=" + std::to_string(300 + kFileBytes.size()) + " file name=\"" +
                                      kFileName + "\" size=" + std::to_string(kFileBytes.size()) +
                                      " bytes=" + kFileShown);
                        // A missing file is answered with a status record that names the command
                        // it belongs to, and the link stays up for the next command.
                        EXPECT_EQ(pc.ask("read /NAND Store/MCU/none.txt"),
                                  "id=21 length=204 status code=2005 command=1 text=\"Falied to open file\"");
                        // The PC drives the plate home; the session's reports
                        // go to the PC's handler from then on.
                        EXPECT_EQ(pc.ask("send 8"), "id=8 length=0");
                        EXPECT_NE(session()->getItsSessionCbif(), CallBackHandler::instance());
                        EXPECT_TRUE(sessionIn(State::PcLidClosed));
                        // One answer to each command, every frame whole; nothing in flight.
                        answers += 5;
                        // Five questions per pass: notify, door-status, two reads and the plate
                        // command. So 5 records after the cable and 10 after the modem; a new
                        // ask() in the loop must raise the step above.
                        EXPECT_EQ(peripherals.block("pc replies").size(), answers);
                        EXPECT_TRUE(pc.stateHolds("in-flight=none queued=0")) << pc.state();
                        // The spaces on both sides make the whole field match, not the start or
                        // the end of another one.
                        EXPECT_NE(pc.state().find(" bad=0 "), std::string::npos) << pc.state();

                        // The same button disconnects; the line drops.
                        qttest::clickId(service, line.button);
                        // All buttons are locked while the link is taken down, so their return is
                        // the sign that disconnecting has finished. The checks below depend on
                        // that wait.
                        EXPECT_TRUE(enabledButtons(service).empty());
                        ASSERT_TRUE(qttest::waitFor(
                            [&] { return enabledButtons(service).size() == std::size(kAllButtons); }, kLinkLimitMs))
                            << board.logText();
                        ASSERT_EQ(boxes.boxes.size(), 2u) << plat::narrow(boxText(boxes, 2));
                        EXPECT_EQ(boxText(boxes, 1), L"The service PC is disconnected.");
                        EXPECT_EQ(caption(service, line.button), line.idleCaption);
                        EXPECT_EQ(session()->getState(), State::ServiceIdle);
                        EXPECT_EQ(session()->getItsSerCmdHandlerImplWinCE(), nullptr);
                        EXPECT_EQ(session()->getItsSessionCbif(), CallBackHandler::instance());
                        // The PC's state names the cable once the line is down, so this text is
                        // right after the modem pass too.
                        EXPECT_TRUE(pc.stateHolds("line=cable up=0")) << pc.state();
                        EXPECT_NE(pc.state().find("dropped=0"), std::string::npos) << pc.state();
                        if (line.viaModem) {
                            // Hung up and no longer answering.
                            EXPECT_EQ(peripherals.command("modem state"),
                                      "OK model=analog echo=0 s0=0 connected=0");
                        }
                    }
                    boxes.boxes.clear();
                    // OK closes the dialog and ends service mode. The boxes are emptied first so
                    // that the check after Settings sees only boxes that come up while leaving.
                    qttest::clickId(service, IDOK);
                },
                kLimitMs);
            // Returns after the service dialog has closed, so the flag can be checked on the next
            // line without a wait.
            qttest::clickId(settings, CSettings::IDC_SERVICE);
            EXPECT_TRUE(serviceShown);
            // Out of service mode, the reports back with the bridge.
            EXPECT_TRUE(sessionIn(State::Ready));
            EXPECT_EQ(session()->getItsSessionCbif(), CallBackHandler::instance());
            qttest::clickId(settings, CSettings::IDC_EXIT);
        },
        kLimitMs);
    qttest::clickId(view, IDC_SETTINGS);
    ASSERT_TRUE(serviceShown);
    EXPECT_TRUE(boxes.boxes.empty()) << plat::narrow(boxText(boxes, 0));
    ASSERT_EQ(session()->getState(), State::Ready);
    EXPECT_TRUE(view.control(IDC_START_ANALYZE)->isEnabled());

    // A run afterwards: a strip scanned, the analyse started and, after its
    // first step, stopped.
    board.control("scanner-fault none");
    // All 30 positions are cleared before one is labelled, so the list can hold just this strip;
    // position 2 appears as row 2.
    for (int i = 0; i < 30; ++i) {
        board.control("scanner-label " + std::to_string(i) + " none");
    }
    board.control(std::string("scanner-label 2 ") + kTst1);
    DialogArgs args;
    args.inputMode = CRunList::MANUAL_PAPER;
    // Kept in a pointer so that it can be destroyed before finish(), while the view, its parent,
    // still exists.
    auto owned = std::make_unique<CRunList>(&view, view.rect(), args, &view.view());
    CRunList& runList = *owned;
    bool analyseShown = false;
    // Copied out of the analyse dialog while it is open, because the check comes after that dialog
    // has gone.
    int stepsDone = 0;
    qttest::whenModal(
        [&](QDialog&) {
            // The first OK starts the scan and the second one, after SCANNED is reached, starts
            // the analyse. The wait between them keeps the second press from coming too early.
            qttest::clickId(runList, IDOK);
            ASSERT_TRUE(qttest::waitFor([&] { return runList.getState() == CRunList::SCANNED; }, kLimitMs))
                << board.logText();
            EXPECT_TRUE(boxes.boxes.empty()) << plat::narrow(boxText(boxes, 0));
            EXPECT_EQ(runList.cellText(2, 2), plat::widen(kTst1));
            qttest::whenModal(
                [&](QDialog& shown) {
                    analyseShown = true;
                    // The cast to a reference throws if some other dialog opened, so the steps
                    // below cannot run on the wrong one.
                    auto& analyse = dynamic_cast<CAnalyse&>(shown);
                    ASSERT_TRUE(sessionIn(State::AnalyseRunning)) << board.logText();
                    ASSERT_TRUE(qttest::waitFor([&] { return analyse.progress().stepsDone() > 0; }, kLimitMs))
                        << board.logText();
                    stepsDone = analyse.progress().stepsDone();
                    EXPECT_TRUE(boxes.boxes.empty()) << plat::narrow(boxText(boxes, 0));
                    // Cancel asks whether to stop; the box gets its Yes from boxes.answer, so the
                    // dialog counts as stopped when the click returns.
                    qttest::clickId(analyse, IDCANCEL);
                    ASSERT_TRUE(analyse.stopped());
                },
                kLimitMs);
            qttest::clickId(runList, IDOK);
            EXPECT_TRUE(analyseShown);
            EXPECT_EQ(runList.getState(), CRunList::ANALYSE_CANCELLED);
            qttest::clickId(runList, IDCANCEL);
        },
        kLimitMs);
    EXPECT_EQ(runList.DoModal(), IDCANCEL);
    owned.reset();
    EXPECT_GE(stepsDone, 1);
    // The stop's question, then the run list's note of the cancelled analyse.
    ASSERT_EQ(boxes.boxes.size(), 2u) << plat::narrow(boxText(boxes, 2));
    EXPECT_EQ(boxes.boxes[0].buttonSet, 4);
    // Waits with the long limit, since the board may still be ending the step when the dialogs
    // have closed.
    EXPECT_TRUE(sessionIn(State::Ready, kLimitMs));
    finish();
}

} // namespace
