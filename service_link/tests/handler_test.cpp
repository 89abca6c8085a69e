// The service command handler on the framework's main thread against a
// recording session (ServiceRun), recording calibrations, the device and
// module fakes and a recording reply channel: every command id and its
// answer, the session's and the calibrations' reports, and the file
// commands on a temporary data root.
#include "SerCmdHandlerImplWinCE.h"

#include "CmdData.h"
#include "SerCmdFileRead.h"
#include "SerCmdRecords.h"
#include "link_bytes.h"
#include "link_fakes.h"
#include "reply_channel.h"

#include "session_fakes.h"

#include "CalibrateODImpl.h"
#include "CalibrateSystemImpl.h"
#include "ODCalibrationCmd.h"
#include "ServiceRun.h"
#include "SswRunCmd.h"

#include "appsettings.h"
#include "contractrecorder.h"
#include "erherror.h"
#include "fakedevices.h"
#include "fakerotationplate.h"
#include "logcapture.h"
#include "queueidle.h"

#include "oxf/OMThread.h"
#include "plat/paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using cmdtest::describe;
using cmdtest::ReplyChannel;
using linktest::Bytes;
using linktest::hex;
using linktest::hexText;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// The session as the handler drives it: "op" per call; a call with a caller
// that is not the handler logs "op(other)".
class FakeServiceRun : public ServiceRun {
public:
    // The handler pointer is held by reference because this fake is built with the fixture, before
    // SetUp creates the handler. Later calls are compared with the value the fixture has set by
    // then.
    explicit FakeServiceRun(const SessionCbif*& handler) : m_handler(handler) {}
    void changeWashBuffer(SessionCbif* c) override { log("changeWashBuffer", c); }
    void closeLid(SessionCbif* c) override { log("closeLid", c); }
    // mask is taken as exactly 30 characters and data by its length, so neither needs a
    // terminator. The result steers the handler: 1, the default, lets the analysis start, 0
    // prevents it.
    int addServiceStrip(const char* mask, const char* data, int length) override {
        std::lock_guard lock(m_mutex);
        m_calls.push_back("addServiceStrip(" + std::string(mask, 30) + "," + std::string(data, length) + ")");
        return m_addResult;
    }
    void openLid(SessionCbif* c) override { log("openLid", c); }
    // notify() carries no caller, so the handler itself is passed to log() to get the plain name.
    void notify() override { log("notify", m_handler); }
    void rotateToHome(SessionCbif* c) override { log("rotateToHome", c); }
    void rotate(SessionCbif* c) override { log("rotate", c); }
    void startServiceAnalyse(SessionCbif* c) override { log("startServiceAnalyse", c); }
    void runCommand(SessionCbif* c, SswRunCmd* cmd) override {
        // log() takes and releases m_mutex itself. The lock below has to come after it, since
        // locking a std::mutex twice on one thread is undefined.
        log("runCommand", c);
        std::lock_guard lock(m_mutex);
        m_runCommand = cmd;
    }
    void shake(SessionCbif* c) override { log("shake", c); }
    void stopAnalyse(SessionCbif* c) override { log("stopAnalyse", c); }
    void testPrint(SessionCbif* c) override { log("testPrint", c); }
    void washNeedles(SessionCbif* c) override { log("washNeedles", c); }

    // Returns a copy made under the lock, since the main thread may append while the test reads.
    Strings calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }
    void setAddResult(int r) {
        std::lock_guard lock(m_mutex);
        m_addResult = r;
    }
    SswRunCmd* runCommandGiven() {
        std::lock_guard lock(m_mutex);
        return m_runCommand;
    }

private:
    // Both pointers are compared as SessionCbif, the type to which the fixture converts the
    // handler, so a call on behalf of another object shows up as op(other).
    void log(const std::string& op, const SessionCbif* caller) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(caller == m_handler ? op : op + "(other)");
    }
    const SessionCbif*& m_handler;
    std::mutex m_mutex;
    Strings m_calls;
    int m_addResult = 1;
    SswRunCmd* m_runCommand = nullptr;
};

// The calibrations record their start and report only what the test says.
struct CalibrationStart {
    // Untyped so that one record serves both calibrations' callback interfaces. A test must cast
    // the handler to the same interface before comparing, because the base parts of one object can
    // have different addresses.
    const void* caller = nullptr;
    AppSettings* settings = nullptr;
    // Target and position carry values for the OD calibration; the system calibration stores 0 in
    // both.
    double target = 0;
    int position = 0;
};

class FakeODCalibration : public CalibrateODImpl {
public:
    // The thread is stopped here, while the override and the members it uses still exist. By the
    // time the base destructor runs they are gone.
    ~FakeODCalibration() override { stopThread(); }
    // The values are copied out of cmd during the call, so the record does not depend on how long
    // the command lives. -1 marks a missing command.
    void startCalibration(CalibrateODCbif* pCaller, AppSettings* settings,
                          const ODCalibrationCmd* cmd) override {
        std::lock_guard lock(m_mutex);
        m_starts.push_back({pCaller, settings, cmd != nullptr ? cmd->getODValue() : -1,
                            cmd != nullptr ? cmd->getPosition() : -1});
    }
    std::vector<CalibrationStart> starts() {
        std::lock_guard lock(m_mutex);
        return m_starts;
    }

private:
    std::mutex m_mutex;
    std::vector<CalibrationStart> m_starts;
};

class FakeSystemCalibration : public CalibrateSystemImpl {
public:
    ~FakeSystemCalibration() override { stopThread(); }
    void startCalibration(CalibrateSystemCbif* pCaller, AppSettings* settings) override {
        std::lock_guard lock(m_mutex);
        m_starts.push_back({pCaller, settings, 0, 0});
    }
    std::vector<CalibrationStart> starts() {
        std::lock_guard lock(m_mutex);
        return m_starts;
    }

private:
    std::mutex m_mutex;
    std::vector<CalibrationStart> m_starts;
};

// Builds the payload as the packet layer would deliver it: id and data length as 32-bit fields,
// then the data, so 5 data bytes give 13 in total. The bytes are copied out before the serialised
// buffer is released.
Bytes command(int32_t id, const Bytes& data = {}) {
    const CmdData cmd(id, static_cast<int32_t>(data.size()), data.data());
    const auto wire = cmd.serialise();
    return Bytes(wire.get(), wire.get() + cmd.getTotalLength());
}

// Adds no terminator; a test that wants one puts it into the string.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Lays out a 300-byte field, zero-filled behind the name, and then the content. The name must not
// be longer than 300 bytes: its copy is unchecked, and the content is written from offset 300
// regardless.
Bytes nameField(const std::string& name, const std::string& content) {
    Bytes data(300 + content.size(), 0);
    std::copy(name.begin(), name.end(), data.begin());
    std::copy(content.begin(), content.end(), data.begin() + 300);
    return data;
}

// Drives the handler without the serial link: receive() plays the packet layer, report() the
// session, and answers() shows what reached the channel. Both helpers wait until the main thread
// and the file reader are idle, so a test can look at the results straight after the call.
class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        linktest::startFramework();
        fs::create_directories(log.root().path() / "NAND Store/MCU/Process Files");
        settings.setProcessFilePath("/NAND Store/MCU/Process Files");
        // The raw pointers are taken before ownership moves into the handler. They serve to
        // inspect the fakes and are valid until the handler is deleted.
        auto od = std::make_unique<FakeODCalibration>();
        auto system = std::make_unique<FakeSystemCalibration>();
        odCalibration = od.get();
        systemCalibration = system.get();
        handler = std::make_unique<SerCmdHandlerImplWinCE>(std::move(od), std::move(system));
        // Has to be set before the handler calls the session, else its calls would be logged as
        // op(other).
        handlerCbif = handler.get();
        handler->startBehavior();
        handler->setSettings(&settings);
        handler->setItsServiceRun(&run);
        handler->setItsSerCmdHandlerCbIf(&channel);
        ASSERT_TRUE(settle());
    }
    void TearDown() override {
        // Queued work ends while the objects it uses are still there. Then the handler goes, and
        // its calibrations with it, before the other members.
        ASSERT_TRUE(settle());
        handler.reset();
    }

    bool settle() {
        // The file reader belongs to the handler, so it is looked up afresh each time, and a null
        // takes its place when there is no handler.
        return sctest::waitForIdle(
            {OMMainThread::instance(0), handler ? handler->getItsSerCmdFileRead() : nullptr});
    }
    // The packet layer's delivery of one payload, on the main thread; served before return.
    void receive(const Bytes& payload) {
        // A failing ASSERT returns from this helper alone; the test goes on with the failure
        // recorded.
        ASSERT_TRUE(linktest::runOnMainThread(
            [&] { handler->receiveCommand(payload.data(), static_cast<int>(payload.size())); }));
        ASSERT_TRUE(settle());
    }
    // A report of the session, on its thread.
    void report(const std::function<void(SessionCbif&)>& f) {
        ASSERT_TRUE(linktest::runOnMainThread([&] { f(*handler); }));
        ASSERT_TRUE(settle());
    }
    // Lists the replies since the last clear, so a second command's answer stands behind the
    // first.
    Strings answers() { return describe(channel.replies()); }
    // The captured log and the device log are left as they are: error counts add up over a table,
    // and a test that compares device calls clears that log itself.
    void clearAll() {
        channel.clear();
        run.clear();
        checks.clear();
    }

    // The order of declaration matters. dev comes before the fakes that write to its log,
    // handlerCbif before run, which refers to it, and handler last, so that it is destroyed first
    // if TearDown stops early.
    sctest::LogCapture log;
    sctest::ContractRecorder checks;
    sctest::FakeDevices dev;
    sctest::FakeRotationPlate plate{dev.log()};
    sessiontest::FakeTemperature temperature{dev.log()};
    sessiontest::FakeCleanSystem clean{dev.log()};
    const SessionCbif* handlerCbif = nullptr;
    FakeServiceRun run{handlerCbif};
    ReplyChannel channel;
    AppSettings settings;
    FakeODCalibration* odCalibration = nullptr;
    FakeSystemCalibration* systemCalibration = nullptr;
    std::unique_ptr<SerCmdHandlerImplWinCE> handler;
};

} // namespace

TEST_F(HandlerTest, EveryCommandIdActsAndAnswersByTheTable) {
    const std::string unknown = "status 40000 33 Unknown Service Command\n";
    // Columns after id and data: calls expected at the session, answers to the PC, contract
    // failures. Unknown ids give a failure and a status, some known ids do nothing, some just
    // assert, and the rest go to the session. Command 9 is answered at once; replies to others,
    // such as 7 or 16, come with the session's report.
    const struct {
        int32_t id;
        Bytes data;
        Strings session;
        Strings answers;
        Strings checks;
    } cases[] = {
        {0, {}, {}, {unknown}, {"Assert: FALSE"}},
        {34, {}, {}, {unknown}, {"Assert: FALSE"}},
        {1000, {1, 2}, {}, {unknown}, {"Assert: FALSE"}},
        {-1, {}, {}, {unknown}, {"Assert: FALSE"}},
        {5, text("some text"), {}, {}, {}},
        {6, {}, {}, {}, {}},
        {21, {}, {}, {}, {}},
        {22, {}, {}, {}, {}},
        {33, {}, {}, {}, {}},
        {10, {}, {}, {}, {"Assert: false"}},
        {11, {}, {}, {}, {"Assert: false"}},
        {13, {}, {}, {}, {"Assert: false"}},
        {14, {7}, {}, {}, {"Assert: false"}},
        {9, {}, {"notify"}, {"reply 9 0"}, {}},
        {7, {}, {"rotate"}, {}, {}},
        {8, {}, {"rotateToHome"}, {}, {}},
        {16, {}, {"openLid"}, {}, {}},
        {17, {}, {"closeLid"}, {}, {}},
        {19, {}, {"changeWashBuffer"}, {}, {}},
        {20, {}, {"washNeedles"}, {}, {}},
        {24, {}, {"testPrint"}, {}, {}},
        {26, {}, {"shake"}, {}, {}},
        {28, {}, {"stopAnalyse"}, {}, {}},
    };
    for (const auto& c : cases) {
        clearAll();
        receive(command(c.id, c.data));
        EXPECT_EQ(run.calls(), c.session) << c.id;
        EXPECT_EQ(answers(), c.answers) << c.id;
        EXPECT_EQ(checks.texts(), c.checks) << c.id;
    }
    EXPECT_EQ(handler->pendingCommands(), 0);
    const auto errors = log.errors();
    // The log is not cleared between rows, so the count covers the whole table: one error for each
    // of the ids 0, 34, 1000 and -1.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Unknown Service Command|"), 4);
}

TEST_F(HandlerTest, UnknownCommandStatusBytes) {
    receive(command(34));
    const auto replies = channel.replies();
    ASSERT_EQ(replies.size(), 1u);
    const Bytes expected = [] {
        // Little-endian fields: reply id 0x15 = 21, data length 0xCC = 204, code 0x9C40 = 40000,
        // command 0x21 = 33. The text follows.
        Bytes b = hex("15 00 00 00 CC 00 00 00 40 9C 00 00 21 00 00 00");
        const Bytes t = text("Unknown Service Command\n");
        b.insert(b.end(), t.begin(), t.end());
        // 8 header bytes plus 204 of data make 212. The text has a fixed room of 196 bytes, filled
        // up with zeros.
        b.resize(212, 0);
        return b;
    }();
    EXPECT_EQ(hexText(replies[0].wire), hexText(expected));
}

TEST_F(HandlerTest, CommandsPendingTogetherAreServedLastIntoFirstsPlace) {
    dev.analogInput(AI_SENSOR_CLIMA_TEMP_LEVEL).setValue(7);
    const Bytes a = command(9), b = command(15), c = command(32);
    // Handing over the three payloads within one call on the main thread keeps the handler from
    // serving the first before the last has arrived.
    ASSERT_TRUE(linktest::runOnMainThread([&] {
        for (const Bytes* p : {&a, &b, &c}) {
            handler->receiveCommand(p->data(), static_cast<int>(p->size()));
        }
    }));
    ASSERT_TRUE(settle());
    // When 9 is taken, the last entry moves into its place: {9, 15, 32} becomes {32, 15}. With
    // three or more waiting, the answers therefore leave the order of arrival.
    EXPECT_EQ(answers(), (Strings{"reply 9 0", "reply 32 0", "reply 15 2"}));
}

TEST_F(HandlerTest, PayloadsThatHoldNoCompleteRecordAreDropped) {
    // Three ways to be incomplete: shorter than the 8-byte header, a declared length of 9 with one
    // byte behind it, and a length of FFFFFFFF. The last is -1 as a signed value and would pass a
    // check that looks just for too few bytes.
    const Bytes cases[] = {hex("09 00 00"), hex("01 00 00 00 09 00 00 00 41"),
                           hex("01 00 00 00 FF FF FF FF")};
    for (const Bytes& payload : cases) {
        receive(payload);
    }
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(run.calls().empty());
    // One logged error per payload is the trace that remains; the PC gets no answer.
    EXPECT_EQ(log.errors().size(), 3u);
}

TEST_F(HandlerTest, CommandsShorterThanTheirFixedPartAreDropped) {
    // The lengths are one below what each command needs: 30 for the mask of 2, 17 for 18, 5 for
    // 25, 12 for 30 and 2 for 31. Serving them would read past the received data.
    const struct {
        int32_t id;
        size_t length;
    } cases[] = {{2, 29}, {18, 16}, {25, 4}, {30, 11}, {31, 1}};
    for (const auto& c : cases) {
        receive(command(c.id, Bytes(c.length, 1)));
        EXPECT_TRUE(answers().empty()) << c.id;
    }
    EXPECT_TRUE(run.calls().empty());
    EXPECT_TRUE(odCalibration->starts().empty());
    EXPECT_EQ(log.errors().size(), 5u);
    // Commands 25 and 31 act on devices when they are complete, so an empty device log shows that
    // the length is checked before anything is done.
    EXPECT_TRUE(dev.log().texts().empty());
}

TEST_F(HandlerTest, ServiceAnalyseStartsOnlyWhenTheStripsAreSetUp) {
    const std::string mask = "1" + std::string(29, '0');
    // The data is split by position: 30 mask characters, then parameter text of whatever length
    // remains.
    const Bytes data = text(mask + "[Parameters]");
    receive(command(2, data));
    EXPECT_EQ(run.calls(), (Strings{"addServiceStrip(" + mask + ",[Parameters])", "startServiceAnalyse"}));

    run.clear();
    // With 0 from addServiceStrip the handler must not start the analysis, and the PC gets no
    // answer.
    run.setAddResult(0);
    receive(command(2, data));
    EXPECT_EQ(run.calls(), (Strings{"addServiceStrip(" + mask + ",[Parameters])"}));
    EXPECT_TRUE(answers().empty());
}

TEST_F(HandlerTest, RunCommandHandsTheSessionARecordOfTheFirst17Bytes) {
    // E8 03 is 0x3E8 = 1000 in little-endian order, the volume checked below.
    Bytes data = hex("03 01 E8 03 00 00 01 02 04 01 00 01 01 02 00 00 00");
    data.push_back(0xFF); // beyond the record
    receive(command(18, data));
    EXPECT_EQ(run.calls(), Strings{"runCommand"});
    SswRunCmd* cmd = run.runCommandGiven();
    ASSERT_NE(cmd, nullptr);
    // Serialising the record again shows that all 17 bytes were taken over, including those not
    // read through a getter here.
    const auto bytes = cmd->toBytes();
    EXPECT_EQ(hexText(bytes.get(), 17), "03 01 E8 03 00 00 01 02 04 01 00 01 01 02 00 00 00");
    EXPECT_EQ(cmd->getVolume(), 1000);
    EXPECT_TRUE(answers().empty());
}

TEST_F(HandlerTest, AnalogInputAndTemperatureCommands) {
    dev.analogInput(AI_SENSOR_CLIMA_TEMP_LEVEL).setValue(0x1234);
    receive(command(15));
    auto replies = channel.replies();
    ASSERT_EQ(describe(replies), Strings{"reply 15 2"});
    // The reading goes out as 16 bits, low byte first: 0x1234 becomes 34 12.
    EXPECT_EQ(replies[0].data, hex("34 12"));

    clearAll();
    // The scripted LUM_ERROR makes the read fail, and a status naming command 15 takes the place
    // of the reading.
    dev.analogInput(AI_SENSOR_CLIMA_TEMP_LEVEL).script("getValue", {LUM_ERROR});
    receive(command(15));
    EXPECT_EQ(answers(), Strings{"status 23000 15 Falied to read AnalogInput"});

    // The PC gets its own bytes back, whatever the flag.
    for (const char* data : {"01 88 90 00 00", "00 88 90 00 00"}) {
        clearAll();
        // clearAll() leaves the device log alone, and the comparison below needs this command's
        // call by itself.
        dev.log().clear();
        // One flag byte, then 88 90 00 00 = 0x9088 = 37000. Flag 01 sets that target; with 00 the
        // value is not used and the target is reset.
        const Bytes cmd = command(25, hex(data));
        receive(cmd);
        replies = channel.replies();
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].wire, cmd);
        EXPECT_EQ(replies[0].wire.size(), 13u);
        // data is hex text, so index 1 is the second digit of the flag byte.
        EXPECT_EQ(dev.log().texts(), data[1] == '1' ? Strings{"Temperature.setTargetTemperature(37000)"}
                                                    : Strings{"Temperature.resetTargetTemperature()"});
    }
}

TEST_F(HandlerTest, TemperatureCalibrationOutputs) {
    // 10 27 is 0x2710 = 10000 and reaches the output unchanged.
    receive(command(31, hex("10 27")));
    EXPECT_EQ(answers(), Strings{"reply 31 0"});
    EXPECT_EQ(dev.analogOutput(AO_TEMP_CALIB_TMP).level(), 10000);
    // Command 32 brings no value of its own; the level it sets is a fixed 128.
    receive(command(32));
    EXPECT_EQ(answers(), (Strings{"reply 31 0", "reply 32 0"}));
    EXPECT_EQ(dev.analogOutput(AO_OD_CALIB_PRM).level(), 128);

    clearAll();
    // Both outputs now refuse the level, which turns the replies into statuses with the id of the
    // failing command.
    dev.analogOutput(AO_TEMP_CALIB_TMP).script("setOutputLevel", {LUM_ERROR});
    dev.analogOutput(AO_OD_CALIB_PRM).script("setOutputLevel", {LUM_ERROR});
    receive(command(31, hex("01 00")));
    receive(command(32));
    EXPECT_EQ(answers(), (Strings{"status 23000 31 Falied to set Analog Output",
                                  "status 23000 32 Falied to set Teperature Permanent"}));
    // The entry with 10000 stems from the successful first half and is still there because
    // clearAll() does not touch the log.
    const auto entries = log.entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "Info: Set temp calib value temp 10000|"),
              entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "Info: Set temp calib value permanent |"),
              entries.end());
}

TEST_F(HandlerTest, SessionReportsBecomeTheirReplies) {
    // The reports fall into groups: completions that answer with the id of the command they
    // finish, progress reports and a warning that stay silent, an error that becomes a status with
    // its own code and command 33, and reports that just assert.
    const struct {
        const char* name;
        std::function<void(SessionCbif&)> call;
        Strings answers;
        Strings checks;
    } cases[] = {
        {"icLidClosed", [](SessionCbif& h) { h.icLidClosed(); }, {"reply 17 0"}, {}},
        {"icLidOpened", [](SessionCbif& h) { h.icLidOpened(); }, {"reply 16 0"}, {}},
        {"icRotatedToHome", [](SessionCbif& h) { h.icRotatedToHome(); }, {"reply 8 0"}, {}},
        {"icRotateOneDone", [](SessionCbif& h) { h.icRotateOneDone(); }, {"reply 7 1"}, {}},
        {"icShakeDone", [](SessionCbif& h) { h.icShakeDone(); }, {"reply 26 0"}, {}},
        {"icTestPrintDone", [](SessionCbif& h) { h.icTestPrintDone(); }, {"reply 24 0"}, {}},
        {"icNeedlesWashed", [](SessionCbif& h) { h.icNeedlesWashed(); }, {"reply 20 0"}, {}},
        {"icAnalyseStepDone", [](SessionCbif& h) { h.icAnalyseStepDone(); }, {}, {}},
        {"icScanStripsDone", [](SessionCbif& h) { h.icScanStripsDone(); }, {}, {}},
        {"icAnalyseFinished", [](SessionCbif& h) { h.icAnalyseFinished(); }, {}, {}},
        {"icScanStripsWarning",
         [](SessionCbif& h) { h.icScanStripsWarning(new ERHError(11005, 1, 0)); },
         {},
         {}},
        {"icError",
         [](SessionCbif& h) { h.icError(new ERHError(5002, 1, 0)); },
         {"status 5002 33 Error Received from Session class"},
         {}},
        {"icStartUpFinished", [](SessionCbif& h) { h.icStartUpFinished(); }, {}, {"Assert: false"}},
        {"icServiceNotify", [](SessionCbif& h) { h.icServiceNotify(); }, {}, {"Assert: false"}},
        {"icDisconnectedFromPC", [](SessionCbif& h) { h.icDisconnectedFromPC(); }, {}, {"Assert: false"}},
        {"icSystemFlushed", [](SessionCbif& h) { h.icSystemFlushed(); }, {}, {"Assert: false"}},
        {"icSystemRinsed", [](SessionCbif& h) { h.icSystemRinsed(); }, {}, {"Assert: false"}},
    };
    for (const auto& c : cases) {
        clearAll();
        report(c.call);
        EXPECT_EQ(answers(), c.answers) << c.name;
        EXPECT_EQ(checks.texts(), c.checks) << c.name;
    }
    clearAll();
    report([](SessionCbif& h) { h.icRotateOneDone(); });
    // The table compares data sizes; the single byte that reply 7 carries is checked here and is
    // 0.
    EXPECT_EQ(channel.replies().at(0).data, Bytes{0});
}

TEST_F(HandlerTest, WashBufferReplyWaitsHalfASecond) {
    // The clock starts before the report, and report() returns after the handler has become idle,
    // so the delay lies within the measured span. Testing just the lower bound keeps a slow
    // machine from failing it.
    const auto start = std::chrono::steady_clock::now();
    report([](SessionCbif& h) { h.icWashBufferChanged(); });
    EXPECT_EQ(answers(), Strings{"reply 19 0"});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(HandlerTest, RunCompletedSendsTheODResultsOfThePlate) {
    // Items count from 0 as in the result record, plate positions from 1, hence the + 1.
    auto place = [&](int item, int status, int state, double od, double cutOff) {
        Strip& s = plate.placeStrip(item + 1);
        s.setStatus(status);
        s.setState(state);
        s.setOdSample(od);
        s.setCutOff(cutOff);
    };
    // Values travel as thousandths, rounded: 1.2345 gives 1235 and 0.0004 gives 0. Items 7 and 9
    // each miss one of the two conditions, state Finished and status Valid, and both their values
    // are sent as 999000.
    place(0, StripStatus::Valid, StripState::Finished, 1.2345, 0.5);
    place(3, StripStatus::Valid, StripState::Finished, 0.0004, 1.25);
    place(7, StripStatus::Valid, StripState::SecondOd, 2.0, 2.0);
    place(9, StripStatus::AnalysisFailed, StripState::Finished, 2.0, 2.0);
    report([](SessionCbif& h) { h.icRunCompleted(); });
    const auto replies = channel.replies();
    // 240 bytes are 30 places with two 32-bit values each.
    ASSERT_EQ(describe(replies), Strings{"reply 2 240"});
    const ODResultRecord record(replies[0].data.data());
    for (int i = 0; i < 30; ++i) {
        // A place without a strip sends 0 for both values.
        int32_t sample = 0, cutOff = 0;
        if (i == 0) {
            sample = 1235, cutOff = 500;
        } else if (i == 3) {
            sample = 0, cutOff = 1250;
        } else if (i == 7 || i == 9) {
            sample = cutOff = 999000;
        }
        EXPECT_EQ(record.getSample(i), sample) << i;
        EXPECT_EQ(record.getCutOff(i), cutOff) << i;
    }
    // D3 04 is 0x4D3 = 1235, the sample of item 0. This pins the byte order on the wire
    // independently of the record's getters.
    EXPECT_EQ(hexText(replies[0].data.data(), 4), "D3 04 00 00");
}

TEST_F(HandlerTest, ServiceRunFinishedSendsTheFirstStripPassingOverPosition5) {
    // The search skips position 5, so a plate with its one strip there counts as having none. The
    // reply still goes out, with 29 zero bytes, and a contract failure is recorded.
    Strip& atFive = plate.placeStrip(5);
    atFive.setBarcode("FIVE");
    report([](SessionCbif& h) { h.icServiceRunFinished(); });
    auto replies = channel.replies();
    ASSERT_EQ(describe(replies), Strings{"reply 18 29"});
    EXPECT_EQ(hexText(replies[0].data), hexText(Bytes(29, 0)));
    EXPECT_EQ(checks.texts(), Strings{"Ensure: pStrip != NULL"});

    clearAll();
    // Position 5 is still occupied, but the strip at 1 is the one reported. Its failed status
    // replaces both values by 999000 (58 3E 0F 00) whatever OD was set, while the barcode is still
    // sent, from offset 12.
    Strip& failed = plate.placeStrip(1);
    failed.setStatus(StripStatus::AnalysisFailed);
    failed.setBarcode("ABCD1234");
    failed.setOdSample(1.0);
    report([](SessionCbif& h) { h.icServiceRunFinished(); });
    replies = channel.replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(hexText(replies[0].data),
              "58 3E 0F 00 58 3E 0F 00 00 00 00 00 41 42 43 44 31 32 33 34 00 00 00 00 00 00 00 00 00");

    clearAll();
    // Removes the strips at 1 and 5, so that the search has to go on to 12.
    plate.deleteAllStrips();
    Strip& valid = plate.placeStrip(12);
    valid.setState(StripState::FirstOd); // the state is not looked at
    valid.setOdSample(0.8765);
    valid.setCutOff(0.5);
    report([](SessionCbif& h) { h.icServiceRunFinished(); });
    const StripResultRecord record(channel.replies().at(0).data.data());
    // 0.8765 is sent as 877 thousandths. An unfinished state is accepted here, whereas
    // icRunCompleted demands Finished.
    EXPECT_EQ(record.getODSample(), 877);
    EXPECT_EQ(record.getCutOff(), 500);
}

TEST_F(HandlerTest, CalibrationsStartWithTheSettingsAndReportFromTheirThreads) {
    receive(command(29));
    // Data of command 30: the target as an 8-byte double, then the position from offset 8.
    Bytes od(12, 0);
    const double target = 1.5;
    std::memcpy(od.data(), &target, 8); // little-endian host
    od[8] = 12;
    receive(command(30, od));
    ASSERT_EQ(systemCalibration->starts().size(), 1u);
    // The cast selects the base interface that the calibration was given. The handler's plain
    // address could differ from it although the object is the same.
    EXPECT_EQ(systemCalibration->starts()[0].caller, static_cast<CalibrateSystemCbif*>(handler.get()));
    EXPECT_EQ(systemCalibration->starts()[0].settings, &settings);
    ASSERT_EQ(odCalibration->starts().size(), 1u);
    EXPECT_EQ(odCalibration->starts()[0].caller, static_cast<CalibrateODCbif*>(handler.get()));
    EXPECT_EQ(odCalibration->starts()[0].settings, &settings);
    EXPECT_EQ(odCalibration->starts()[0].target, 1.5);
    EXPECT_EQ(odCalibration->starts()[0].position, 12);
    EXPECT_EQ(log.errors(), Strings{"Run calibrate OD Service Command|"});
    // Starting gives no answer; the replies come with the calibrations' own reports.
    EXPECT_TRUE(answers().empty());

    // The reports come from the calibrations' threads.
    SerCmdHandlerImplWinCE* h = handler.get();
    // The casts make the calls go through the interfaces that the calibrations received as their
    // callers.
    std::thread system([h] {
        static_cast<CalibrateSystemCbif*>(h)->icSystemCalibrationFinished();
        static_cast<CalibrateSystemCbif*>(h)->icCalibrationFailed(new ERHError(11007, 1, 0));
    });
    // Joining before the second thread starts fixes the order of the four answers. There is no
    // settle() before they are read, because a report has handed over its reply by the time it
    // returns.
    system.join();
    std::thread odThread([h] {
        static_cast<CalibrateODCbif*>(h)->icODCalibrationFinished();
        static_cast<CalibrateODCbif*>(h)->icCalibrationFailed(new ERHError(25001, 1, 0));
    });
    odThread.join();
    // Both kinds of failure are answered with command 29 and the same text; the code, 11007 or
    // 25001, tells them apart.
    EXPECT_EQ(answers(), (Strings{"reply 29 0", "status 11007 29 Failed to calibrate rotating plate",
                                  "reply 30 0", "status 25001 29 Failed to calibrate rotating plate"}));
}

TEST_F(HandlerTest, FileCommandsGoThroughTheFileReader) {
    const fs::path root = log.root().path();
    std::ofstream(root / "NAND Store/MCU/ten.txt", std::ios::binary) << "0123456789";
    std::ofstream(root / "NAND Store/MCU/Process Files/old.ini", std::ios::binary) << "old";
    dev.digitalInput(DI_SENSOR_DOOR_CLOSED).setActive(true);

    // The name ends at its first zero byte, so the junk behind it must not become part of the
    // path.
    receive(command(1, text(std::string("/NAND Store/MCU/ten.txt") + '\0' + "junk")));
    receive(command(1, text("/NAND Store/MCU/none.txt"))); // no terminator: the data's end ends it
    receive(command(4, nameField("new.ini", "abc")));
    receive(command(12));
    receive(command(27));
    // The answers stand in the order of the commands because receive() waits for the file reader
    // each time. 310 is the 300-byte field plus the ten bytes of content.
    const auto replies = channel.replies();
    EXPECT_EQ(describe(replies), (Strings{"reply 1 310", "status 2005 1 Falied to open file", "reply 4 0",
                                          "reply 12 14", "reply 27 8"}));
    std::ifstream written(root / "NAND Store/MCU/Process Files/new.ini", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "abc");

    clearAll();
    // Command 3 empties the process-file folder, old.ini and the new.ini just written alike; the
    // folder itself remains.
    receive(command(3));
    EXPECT_EQ(answers(), Strings{"reply 3 0"});
    EXPECT_TRUE(fs::is_empty(root / "NAND Store/MCU/Process Files"));
}

TEST_F(HandlerTest, WriteFileStaysInsideTheDataRoot) {
    const fs::path root = log.root().path();
    fs::create_directories(root / "NAND Store/MCU/IniFiles");
    // Names a file beside the root, built from the root's own name so that the check at the end
    // does not meet another run's file.
    const std::string outside = "../" + root.filename().string() + "-w.txt";
    // Backslashes count as separators, and a leading slash means the data root, not the host's.
    // Climbing out with .. is refused, and a missing folder is an error, not something to create.
    const struct {
        std::string name;
        std::string answer;
        const char* hostFile; // below the root; null: nothing to check there
    } cases[] = {
        {"/NAND Store/MCU/IniFiles/x.ini", "reply 23 0", "NAND Store/MCU/IniFiles/x.ini"},
        {"\\NAND Store\\MCU\\y.txt", "reply 23 0", "NAND Store/MCU/y.txt"},
        {outside, "status 2002 23 Failed to write file", nullptr},
        {"/NAND Store/../../escape.txt", "status 2002 23 Failed to write file", nullptr},
        {"", "status 2002 23 Failed to write file", nullptr},
        {"/NAND Store/MCU/NoFolder/z.txt", "status 2002 23 Failed to write file", nullptr},
    };
    for (const auto& c : cases) {
        clearAll();
        receive(command(23, nameField(c.name, "content")));
        EXPECT_EQ(answers(), Strings{c.answer}) << c.name;
        // For an accepted name the content on the host proves where the file landed. A refused one
        // also records a failed assertion.
        if (c.hostFile != nullptr) {
            std::ifstream in(root / c.hostFile, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "content");
        } else {
            EXPECT_EQ(checks.texts(), Strings{"Assert: false"}) << c.name;
        }
    }
    // The answers would not reveal a file written before the refusal, so the places outside are
    // looked at directly.
    EXPECT_FALSE(fs::exists(root.parent_path() / (root.filename().string() + "-w.txt")));
    EXPECT_FALSE(fs::exists(root.parent_path() / "escape.txt"));
    // A name field without terminator.
    clearAll();
    // These 300 bytes are the whole field, with no zero in it and no content behind it, so the
    // handler cannot rely on a terminator to find the end of the name.
    receive(command(23, Bytes(300, 'a')));
    EXPECT_EQ(answers(), Strings{"status 2002 23 Failed to write file"});
}

// A name longer than the device's path limit is refused at once, before
// anything is resolved, and the main thread stays free meanwhile. (Resolved
// component by component, 64,000 of them held it for half a minute.)
TEST_F(HandlerTest, OverlongNamesAreRefusedAtOnce) {
    // Grows to 128000 characters, which are 64000 components of one letter each.
    std::string deep;
    while (deep.size() < 128000) {
        deep += "a/";
    }
    // The two names lie on either side of the limit: kMaxDevicePath - 1 characters still fit,
    // kMaxDevicePath do not.
    const std::string longest(plat::kMaxDevicePath - 1, 'b');
    const std::string tooLong(plat::kMaxDevicePath, 'b');
    // Measures how long the main thread takes to answer while the commands run.
    linktest::MainThreadProbe probe;
    receive(command(1, text(deep)));
    receive(command(1, text("/" + tooLong)));
    receive(command(1, text(tooLong)));
    receive(command(23, nameField(tooLong, "content")));
    receive(command(4, nameField(tooLong, "content")));
    receive(command(1, text(longest))); // fits, is just missing
    probe.stop();
    // An overlong name and a missing file give the same status to command 1, so the last answer
    // looks like the first three although its name was accepted.
    EXPECT_EQ(answers(), (Strings{"status 2005 1 Falied to open file", "status 2005 1 Falied to open file",
                                  "status 2005 1 Falied to open file", "status 2002 23 Failed to write file",
                                  "status 2002 4 Failed open new procfile for writing.",
                                  "status 2005 1 Falied to open file"}));
    // Gives the next check its meaning: a probe without a single answer would have measured no
    // delay.
    EXPECT_GT(probe.answered(), 0);
    EXPECT_LT(probe.longest(), linktest::kMainThreadHeld);
}

// Links planted in the data root (local access; the PC cannot make one) lead
// no file command outside it, and a FIFO holds nobody.
TEST_F(HandlerTest, PlantedLinksAndFifosAreRefused) {
    const fs::path root = log.root().path();
    const fs::path mcu = root / "NAND Store/MCU";
    const fs::path outside = root.parent_path() / (root.filename().string() + "-outside");
    fs::create_directories(outside);
    // The folder lies beside the root, not in it, so it needs a removal of its own. The destructor
    // does this even when an ASSERT leaves the test early.
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{outside};
    std::ofstream(outside / "secret.txt", std::ios::binary) << "secret";
    std::ofstream(outside / "keep.ini", std::ios::binary) << "keep";
    // The links cover three cases: a file to read, a folder to pass through, and run.txt.tmp,
    // which would be hit by a write of run.txt that goes through a temporary file of that name.
    fs::create_symlink(outside / "secret.txt", mcu / "linked.txt");
    fs::create_directory_symlink(outside, mcu / "Linked");
    fs::create_symlink(outside / "secret.txt", mcu / "run.txt.tmp");
    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here.
    // Command 1 must fail on it instead of waiting.
    ASSERT_EQ(::mkfifo((mcu / "pipe.txt").c_str(), 0600), 0);
    // A program the PC replaces stays executable.
    std::ofstream(mcu / "Lumeno", std::ios::binary) << "old program";
    fs::permissions(mcu / "Lumeno", fs::perms(0755));

    linktest::MainThreadProbe probe;
    receive(command(1, text("/NAND Store/MCU/linked.txt")));
    receive(command(1, text("/NAND Store/MCU/Linked/secret.txt")));
    receive(command(1, text("/NAND Store/MCU/pipe.txt")));
    receive(command(23, nameField("/NAND Store/MCU/Linked/new.txt", "planted")));
    // This write succeeds although run.txt.tmp is a link. If the link were followed, secret.txt
    // would change, which the end of the test checks.
    receive(command(23, nameField("/NAND Store/MCU/run.txt", "run")));
    receive(command(23, nameField("/NAND Store/MCU/Lumeno", "#!/bin/sh\n")));
    probe.stop();
    EXPECT_EQ(answers(), (Strings{"status 2005 1 Falied to open file", "status 2005 1 Falied to open file",
                                  "status 2005 1 Falied to open file", "status 2002 23 Failed to write file",
                                  "reply 23 0", "reply 23 0"}));
    EXPECT_LT(probe.longest(), linktest::kMainThreadHeld);
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    std::ifstream run(mcu / "run.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(run), {}), "run");
    // A replacement created with ordinary file permissions would have lost the execute bits.
    EXPECT_EQ(static_cast<int>(fs::status(mcu / "Lumeno").permissions()), 0755);

    // The process-file folder linked out of the root: nothing there is
    // written or deleted.
    fs::remove_all(mcu / "Process Files");
    // Now the folder itself is the link, so looking at the last component, new.ini, would not be
    // enough to notice it.
    fs::create_directory_symlink(outside, mcu / "Process Files");
    clearAll();
    receive(command(4, nameField("new.ini", "planted")));
    receive(command(3));
    EXPECT_EQ(answers(), (Strings{"status 2002 4 Failed open new procfile for writing.",
                                  "status 2012 3 Failed to delete file. It may be in use"}));
    EXPECT_FALSE(fs::exists(outside / "new.ini"));
    std::ifstream secret(outside / "secret.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "secret");
    // Command 3 had to stop at the link; following it would have deleted this file.
    EXPECT_TRUE(fs::exists(outside / "keep.ini"));
    checks.clear();
}

TEST_F(HandlerTest, NothingIsSentOnceTheChannelIsClosed) {
    // Null closes the channel. Commands are still carried out, as the notify call below shows, but
    // their answers have nowhere to go.
    handler->setItsSerCmdHandlerCbIf(nullptr);
    receive(command(9));
    receive(command(12));
    report([](SessionCbif& h) { h.icLidClosed(); });
    // Called on the test's own thread, just as a calibration reports from a thread other than the
    // main one.
    static_cast<CalibrateODCbif*>(handler.get())->icODCalibrationFinished();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(run.calls(), Strings{"notify"});
    // Two commands and two reports would have answered; two of the four record this failure, and
    // the others are dropped without one.
    EXPECT_EQ(checks.texts(), Strings(2, "Require: getItsSerCmdHandlerCbIf()!=NULL"));
}

// A calibration that reports while the handler goes (run under ThreadSanitizer).
TEST_F(HandlerTest, ReportsRacingTheDeletionAreDroppedOrSentWhole) {
    SerCmdHandlerImplWinCE* h = handler.get();
    std::atomic<bool> stop{false};
    std::atomic<int> reported{0};
    // Counting after the call makes reported a number of finished reports, which the wait further
    // down relies on.
    std::thread reporter([&] {
        while (!stop.load()) {
            static_cast<CalibrateSystemCbif*>(h)->icSystemCalibrationFinished();
            reported.fetch_add(1);
            std::this_thread::yield();
        }
    });
    // Three replies prove that the reporter is at work before the channel is closed under it.
    ASSERT_TRUE(channel.waitFor(3));
    // Once this returns, a report in progress must have finished sending, otherwise the count
    // taken next could still grow.
    handler->setItsSerCmdHandlerCbIf(nullptr);
    const size_t sent = channel.replies().size();
    // Reports go on after the close.
    const int before = reported.load();
    // Fifty more finished reports give a late reply the chance to appear before the counts are
    // compared.
    ASSERT_TRUE(linktest::pollUntil([&] { return reported.load() >= before + 50; }));
    EXPECT_EQ(channel.replies().size(), sent);
    stop.store(true);
    // The reporter uses the raw handler pointer, so it has to end before TearDown deletes the
    // handler.
    reporter.join();
    for (const auto& r : channel.replies()) {
        EXPECT_EQ(describe(r), "reply 29 0");
    }
}
