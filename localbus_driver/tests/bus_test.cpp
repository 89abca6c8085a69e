/*
 * Runs the bus object against an in-process fake board and checks the frames it sends as well as
 * the results its callers get. A test sets values or status words on the board, makes a driver
 * call and inspects the recorded frames. Status words travel the other way: the board raises the
 * interrupt, the driver's own thread reads the word, and SMWait or ODWait returns its result. The
 * bus object, its lower layers, the callbacks and the time scale are shared by the whole process,
 * so each test has to put them back before the next one starts.
 */
#include "CLBLinkLayer.h"
#include "CLBProtocolLayer.h"
#include "CLBRequestLayer.h"
#include "CLocalBus.h"
#include "CVelmar.h"
#include "fake_board.h"
#include "plat/env.h"

#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/irq_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

using peer::Bytes;
using peer::FakeBoard;
using peer::Frame;
using Steady = std::chrono::steady_clock;

// Device time runs ten times faster: the 500 ms start-up pause and the wait
// time-outs shrink; the serial line's time-outs stay real.
constexpr unsigned kTimeScale = 10;

// Gives each test a fresh board and a started bus object. The fixture owns m_bus through a plain
// pointer: a test that deletes the object must store null or a new object there, because TearDown
// deletes whatever it finds.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the bus object exists, because its creation already contains the start-up
        // pause: 500 device ms then take about 50 real ms.
        plat::setTimeScaleForTest(kTimeScale);
        m_board = std::make_unique<FakeBoard>();
        // The board has to exist by now, since GetInstance opens the port and talks to the slaves
        // at once and returns null when that fails.
        m_bus = CLocalBus::GetInstance();
        ASSERT_NE(m_bus, nullptr);
    }
    // The bus object goes first because its destructor ends the interrupt thread, which would
    // otherwise go on using the layers and callbacks removed after it. The board goes after the
    // layers that talk to it. This also runs after a failed SetUp, so m_bus may be null.
    void TearDown() override {
        if (m_bus != nullptr) {
            delete m_bus;
            m_bus = nullptr;
        }
        CLocalBus::SetInfoMsgCallbackFunction(nullptr);
        CLocalBus::SetErrorMsgCallbackFunction(nullptr);
        CLocalBus::SetIrqLineFactoryForTest(nullptr);
        CLBProtocolLayer::DestroyForTest();
        CLBLinkLayer::DestroyForTest();
        m_board.reset();
        plat::setDebugCapture(nullptr);
        plat::setTimeScaleForTest(0);
        plat::unsetEnv("LUMENO_COM6");
    }

    // Frames sent by the next operation only.
    std::vector<Frame> traffic(const std::function<void()>& operation) {
        // Frames of earlier calls are dropped here. A status read that the interrupt thread sends
        // during the operation is recorded as well, so the result is not limited to the caller's
        // own requests.
        m_board->clearFrames();
        operation();
        return m_board->frames();
    }

    // Waits until the board has seen at least n frames.
    bool waitForFrames(size_t n) { return m_board->peer().waitForFrames(n); }

    // Fills the cache and sends nothing; the values go out with the next step command. Speed and
    // ramp of 500 appear there as 01 F4 and 1000 steps as 00 00 03 E8. A failed assertion leaves
    // just this helper, and the calling test goes on.
    void prepareMove(unsigned char motor) {
        ASSERT_EQ(m_bus->SetSMSpeed(motor, 500), MCU_OK);
        ASSERT_EQ(m_bus->SetSMDirection(motor, 1), MCU_OK);
        ASSERT_EQ(m_bus->SetSMRamp(motor, 500), MCU_OK);
        ASSERT_EQ(m_bus->SetSMNumberOfSteps(motor, 1000), MCU_OK);
    }

    // Debug output of the driver's threads, kept until the bus is gone.
    void captureDebug() {
        // Called on whichever thread prints, so the text is guarded by a mutex. The lambda holds
        // this fixture's address and must be removed before the fixture dies, which TearDown does
        // after the bus thread has ended.
        plat::setDebugCapture([this](std::string_view t) {
            std::lock_guard<std::mutex> g(m_debugMutex);
            m_debug += t;
        });
    }
    // Returns a copy made under the lock, because the interrupt thread may append while the caller
    // searches the text.
    std::string debugText() {
        std::lock_guard<std::mutex> g(m_debugMutex);
        return m_debug;
    }

    std::unique_ptr<FakeBoard> m_board;
    CLocalBus* m_bus = nullptr;
    std::mutex m_debugMutex;
    std::string m_debug;
};

// ---- where every device sits ----

struct DeviceCase {
    // Pairs a device with the operations of the same kind; the two tables are joined by comparing
    // this text.
    const char* kind;
    unsigned device;
    uint8_t address;
    uint8_t group;
    // Compared when an operation names no index of its own. The motor rows hold 0 because each
    // motor operation brings its index with it.
    uint8_t index;
};

// Typed from the device tables of the controller board.
const DeviceCase kDevices[] = {
    {"SM", 0, 0x18, 0x50, 0},     {"SM", 1, 0x1C, 0x50, 0},     {"SM", 2, 0x1C, 0x51, 0},
    {"SM", 3, 0x1D, 0x50, 0},     {"SM", 4, 0x1D, 0x51, 0},     {"SM", 5, 0x14, 0x50, 0},
    {"SM", 6, 0x14, 0x51, 0},     {"SM", 7, 0x15, 0x50, 0},     {"QE", 0, 0x18, 0x34, 0x00},
    {"QE", 1, 0x14, 0x34, 0x00},  {"AI", 0, 0x01, 0x30, 0x0C},  {"AI", 1, 0x01, 0x30, 0x00},
    {"AI", 2, 0x01, 0x30, 0x01},  {"AI", 3, 0x01, 0x30, 0x02},  {"AI", 4, 0x01, 0x30, 0x03},
    {"AI", 5, 0x01, 0x30, 0x04},  {"AI", 6, 0x01, 0x30, 0x05},  {"AI", 7, 0x01, 0x30, 0x06},
    {"AI", 8, 0x01, 0x30, 0x07},  {"AI", 9, 0x01, 0x30, 0x08},  {"AI", 10, 0x01, 0x30, 0x09},
    {"AI", 11, 0x01, 0x30, 0x0A}, {"AI", 12, 0x01, 0x30, 0x0B}, {"AI", 13, 0x01, 0x30, 0x0D},
    {"AI", 14, 0x01, 0x30, 0x0E}, {"AI", 15, 0x01, 0x30, 0x0F}, {"AI", 16, 0x01, 0x30, 0x11},
    {"AI", 17, 0x01, 0x30, 0x12}, {"AI", 18, 0x01, 0x30, 0x13}, {"AO", 0, 0x1D, 0x31, 0x00},
    {"AO", 1, 0x1D, 0x31, 0x01},  {"AO", 2, 0x1C, 0x31, 0x03},  {"AO", 3, 0x1D, 0x31, 0x03},
    {"AO", 4, 0x18, 0x31, 0x02},  {"AO", 5, 0x18, 0x31, 0x03},  {"AO", 6, 0x1D, 0x31, 0x02},
    {"AO", 7, 0x18, 0x31, 0x06},  {"AO", 8, 0x15, 0x31, 0x06},  {"AO", 9, 0x15, 0x31, 0x00},
    {"AO", 10, 0x01, 0x31, 0x00}, {"AO", 11, 0x01, 0x31, 0x01}, {"AO", 12, 0x01, 0x31, 0x02},
    {"AO", 13, 0x01, 0x31, 0x03}, {"AO", 14, 0x15, 0x31, 0x01}, {"AO", 15, 0x01, 0x31, 0x08},
    {"AO", 16, 0x01, 0x31, 0x09}, {"AO", 17, 0x01, 0x31, 0x0A}, {"AO", 18, 0x01, 0x31, 0x0B},
    {"DI", 0, 0x18, 0x32, 0x00},  {"DI", 1, 0x15, 0x32, 0x00},  {"DI", 2, 0x18, 0x32, 0x03},
    {"DI", 3, 0x1C, 0x32, 0x00},  {"DI", 4, 0x1C, 0x32, 0x02},  {"DI", 5, 0x1C, 0x32, 0x03},
    {"DI", 6, 0x1C, 0x32, 0x01},  {"DI", 7, 0x1D, 0x32, 0x00},  {"DI", 8, 0x1D, 0x32, 0x01},
    {"DI", 9, 0x14, 0x32, 0x00},  {"DI", 10, 0x14, 0x32, 0x01}, {"DI", 11, 0x18, 0x32, 0x01},
    {"DI", 12, 0x18, 0x32, 0x02}, {"DI", 13, 0x15, 0x32, 0x03}, {"DO", 0, 0x18, 0x33, 0x00},
    {"DO", 1, 0x18, 0x33, 0x01},  {"DO", 2, 0x1C, 0x33, 0x00},  {"DO", 3, 0x1C, 0x33, 0x01},
    {"DO", 4, 0x1C, 0x33, 0x02},  {"DO", 5, 0x14, 0x33, 0x00},  {"DO", 6, 0x14, 0x33, 0x01},
    {"DO", 7, 0x14, 0x33, 0x02},  {"DO", 8, 0x14, 0x33, 0x03},  {"DO", 9, 0x01, 0x33, 0x00},
    {"DO", 10, 0x01, 0x33, 0x01}, {"DO", 11, 0x1C, 0x33, 0x04},
};

// One operation on a device and the record it must put on the wire.
struct Operation {
    const char* name;
    const char* kind;
    uint8_t index; // 0xFF: the device's own index
    uint8_t width; // of a written value; 0 for a read
    // Values read by these functions are dropped: this table checks the request, and the cache
    // test checks what a reply delivers.
    std::function<MCU_RETVAL(CLocalBus*, unsigned char)> run;
};

// The width is the byte count of the written value: 4 for a position or counter, 2 for a current
// or analog output, 1 for a set-up or level. Reads send a record without a value, so their width
// is 0.
const Operation kOperations[] = {
    {"GetSMState", "SM", 0x40, 0,
     [](CLocalBus* b, unsigned char d) {
         unsigned char v;
         return b->GetSMState(d, &v);
     }},
    {"GetSMPosition", "SM", 0x41, 0,
     [](CLocalBus* b, unsigned char d) {
         uint32_t v;
         return b->GetSMPosition(d, &v);
     }},
    {"SetSMPosition", "SM", 0x41, 4, [](CLocalBus* b, unsigned char d) { return b->SetSMPosition(d, 7); }},
    {"GetSMReferencePosition", "SM", 0x50, 0,
     [](CLocalBus* b, unsigned char d) {
         uint32_t v;
         return b->GetSMReferencePosition(d, &v);
     }},
    {"GetSMMaxPosition", "SM", 0x51, 0,
     [](CLocalBus* b, unsigned char d) {
         uint32_t v;
         return b->GetSMMaxPosition(d, &v);
     }},
    {"GetSMMinPosition", "SM", 0x52, 0,
     [](CLocalBus* b, unsigned char d) {
         uint32_t v;
         return b->GetSMMinPosition(d, &v);
     }},
    {"SetSMRefSetup", "SM", 0x21, 1, [](CLocalBus* b, unsigned char d) { return b->SetSMRefSetup(d, 29); }},
    {"SetSMMaxSetup", "SM", 0x22, 1, [](CLocalBus* b, unsigned char d) { return b->SetSMMaxSetup(d, 1); }},
    {"SetSMMinSetup", "SM", 0x23, 1, [](CLocalBus* b, unsigned char d) { return b->SetSMMinSetup(d, 1); }},
    {"SetSMHoldCurrent", "SM", 0x12, 2,
     [](CLocalBus* b, unsigned char d) { return b->SetSMHoldCurrent(d, 10); }},
    {"SetSMDriveCurrent", "SM", 0x13, 2,
     [](CLocalBus* b, unsigned char d) { return b->SetSMDriveCurrent(d, 20); }},
    {"SetSMAccelerationCurrent", "SM", 0x14, 2,
     [](CLocalBus* b, unsigned char d) { return b->SetSMAccelerationCurrent(d, 30); }},
    {"SetSMDecelerationCurrent", "SM", 0x15, 2,
     [](CLocalBus* b, unsigned char d) { return b->SetSMDecelerationCurrent(d, 40); }},
    {"GetQECounter", "QE", 0xFF, 0,
     [](CLocalBus* b, unsigned char d) {
         uint32_t v;
         return b->GetQECounter(d, &v);
     }},
    {"SetQECounter", "QE", 0xFF, 4, [](CLocalBus* b, unsigned char d) { return b->SetQECounter(d, 5); }},
    {"GetAIValue", "AI", 0xFF, 0,
     [](CLocalBus* b, unsigned char d) {
         unsigned short v;
         return b->GetAIValue(d, &v);
     }},
    {"SetAOValue", "AO", 0xFF, 2, [](CLocalBus* b, unsigned char d) { return b->SetAOValue(d, 300); }},
    {"GetDIActive", "DI", 0xFF, 0,
     [](CLocalBus* b, unsigned char d) {
         unsigned char v;
         return b->GetDIActive(d, &v);
     }},
    {"SetDOActive", "DO", 0xFF, 1, [](CLocalBus* b, unsigned char d) { return b->SetDOActive(d, 1); }},
};

TEST_F(BusTest, EveryDeviceOfEveryTableIsAddressedAsTabled) {
    // Every operation runs on every device of its kind, for example 13 motor operations on 8
    // motors, 104 requests. A single wrong table row therefore shows up with its device number in
    // the trace.
    for (const Operation& op : kOperations) {
        for (const DeviceCase& dev : kDevices) {
            if (std::strcmp(op.kind, dev.kind) != 0) {
                continue;
            }
            SCOPED_TRACE(std::string(op.name) + " " + std::to_string(dev.device));
            std::vector<Frame> frames =
                traffic([&] { EXPECT_EQ(op.run(m_bus, static_cast<unsigned char>(dev.device)), MCU_OK); });
            // A connection request may come first.
            ASSERT_FALSE(frames.empty());
            // The last frame is the operation's own; a connection request, if one was needed, lies
            // before it.
            const Frame& f = frames.back();
            EXPECT_EQ(f.address(), dev.address);
            EXPECT_EQ(f.group(), dev.group);
            EXPECT_EQ(f.service(), 1);
            auto records = f.records();
            ASSERT_EQ(records.size(), 1u);
            // GetAIValue on input 0 takes the index from the device row, 0x0C, while GetSMState
            // expects 0x40 on each motor whatever its row says.
            EXPECT_EQ(records[0].index, op.index == 0xFF ? dev.index : op.index);
            EXPECT_EQ(records[0].value.size(), op.width);
        }
    }
}

TEST_F(BusTest, ReadValuesLandInTheCache) {
    // The board sends the highest byte first: 00 01 02 03 must arrive as 0x00010203 and 12 34 as
    // 0x1234. Slave 0x14 with group 0x51 is motor 6, the second motor of that slave.
    m_board->setValue(0x14, 0x51, 0x41, {0x00, 0x01, 0x02, 0x03});
    m_board->setValue(0x01, 0x30, 0x0C, {0x12, 0x34});
    m_board->setValue(0x14, 0x32, 0x01, {0x01});
    // A count with its top bit set shows that all 32 bits pass through without a sign or a cut.
    m_board->setValue(0x14, 0x34, 0x00, {0xFF, 0xFF, 0xFF, 0xFE});
    uint32_t position = 0;
    ASSERT_EQ(m_bus->GetSMPosition(6, &position), MCU_OK);
    EXPECT_EQ(position, 0x00010203u);
    uint32_t cached = 0;
    EXPECT_EQ(m_bus->GetSMStructPosition(6, &cached), MCU_OK);
    EXPECT_EQ(cached, 0x00010203u);
    unsigned short ai = 0;
    ASSERT_EQ(m_bus->GetAIValue(0, &ai), MCU_OK);
    EXPECT_EQ(ai, 0x1234);
    unsigned char di = 0;
    ASSERT_EQ(m_bus->GetDIActive(10, &di), MCU_OK);
    EXPECT_EQ(di, 1);
    uint32_t counter = 0;
    ASSERT_EQ(m_bus->GetQECounter(1, &counter), MCU_OK);
    EXPECT_EQ(counter, 0xFFFFFFFEu);
    EXPECT_EQ(m_bus->GetQEStructCounter(1, &cached), MCU_OK);
    EXPECT_EQ(cached, 0xFFFFFFFEu);
}

TEST_F(BusTest, UnsupportedReplyLeavesCacheAndCallerValue) {
    ASSERT_EQ(m_bus->SetSMState(3, 9), MCU_OK);
    // An empty value stands for a parameter the slave does not support. The call must then fail
    // without writing to the caller's variable, which the marker 0x55 below makes visible.
    m_board->setValue(0x1D, 0x50, 0x40, {});
    unsigned char state = 0x55;
    EXPECT_EQ(m_bus->GetSMState(3, &state), MCU_LB_UNSUPPORTED);
    EXPECT_EQ(state, 0x55);
    // The cached state is unchanged: a read of 2 comes back over it.
    m_board->setValue(0x1D, 0x50, 0x40, {0x02});
    EXPECT_EQ(m_bus->GetSMState(3, &state), MCU_OK);
    EXPECT_EQ(state, 2);
}

// ---- step commands ----

struct StepCase {
    unsigned char command;
    MCU_RETVAL result;
    // Empty when the command is refused and no request may go out.
    std::vector<peer::Record> records;
};

TEST_F(BusTest, StepCommandRecordsInTheirOrder) {
    // The parameters come before the command record 0x00, so the slave has them when the move
    // starts. Command 5 leaves out the direction record 0x01, which 4 and 6 carry, and command 0
    // is sent alone. Speed 0x10 and ramp 0x11 hold the same 500 here, so their index tells them
    // apart.
    const StepCase cases[] = {
        {0, MCU_OK, {{0x00, {0x00}}}},
        {4,
         MCU_OK,
         {{0x10, {0x01, 0xF4}},
          {0x01, {0x01}},
          {0x11, {0x01, 0xF4}},
          {0x02, {0x00, 0x00, 0x03, 0xE8}},
          {0x00, {0x04}}}},
        {5,
         MCU_OK,
         {{0x10, {0x01, 0xF4}}, {0x11, {0x01, 0xF4}}, {0x02, {0x00, 0x00, 0x03, 0xE8}}, {0x00, {0x05}}}},
        {6,
         MCU_OK,
         {{0x10, {0x01, 0xF4}},
          {0x01, {0x01}},
          {0x11, {0x01, 0xF4}},
          {0x02, {0x00, 0x00, 0x03, 0xE8}},
          {0x00, {0x06}}}},
        {8, MCU_SM_COMMAND_RANGE, {}},
    };
    prepareMove(3);
    for (const StepCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        std::vector<Frame> frames = traffic([&] {
            EXPECT_EQ(m_bus->SetSMCommand(3, c.command), c.result);
            // A move arms the wait; end it so that the next case may move.
            if (c.command == 4 || c.command == 5) {
                EXPECT_EQ(m_bus->SMWait(3, 1), MCU_LB_WAIT_TIMEOUT);
            }
        });
        if (c.records.empty()) {
            EXPECT_TRUE(frames.empty());
            continue;
        }
        ASSERT_FALSE(frames.empty());
        const Frame& f = frames.back();
        EXPECT_EQ(f.address(), 0x1D);
        EXPECT_EQ(f.group(), 0x50);
        auto records = f.records();
        ASSERT_EQ(records.size(), c.records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].index, c.records[i].index) << i;
            EXPECT_EQ(records[i].value, c.records[i].value) << i;
        }
    }
    // The refused 8 is in the cache all the same: GetSMCommand returns the last command asked for,
    // not the last one sent.
    unsigned char command = 0;
    EXPECT_EQ(m_bus->GetSMCommand(3, &command), MCU_OK);
    EXPECT_EQ(command, 8);
}

TEST_F(BusTest, StepWithDirectionIsTheExampleFrameAndSpeedIsCutTo16Bits) {
    prepareMove(1);
    std::vector<Frame> frames = traffic([&] { EXPECT_EQ(m_bus->SetSMCommand(1, 4), MCU_OK); });
    ASSERT_FALSE(frames.empty());
    // The comparison starts at the length byte. Its 20 is the sum of the five records, each made
    // of index, length and value: 4 + 3 + 4 + 6 + 3.
    const Bytes& body = frames.back().body;
    // Records 10 02 01 F4, 01 01 01, 11 02 01 F4, 02 04 00 00 03 E8, 00 01 04.
    EXPECT_EQ(Bytes(body.begin() + 4, body.end()),
              (Bytes{20,   0x10, 0x02, 0x01, 0xF4, 0x01, 0x01, 0x01, 0x11, 0x02, 0x01,
                     0xF4, 0x02, 0x04, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x01, 0x04}));
    EXPECT_EQ(m_bus->SMWait(1, 1), MCU_LB_WAIT_TIMEOUT);
    // The cache takes 32 bits but the speed record has two bytes, so the upper part is lost:
    // 0x12345, or 74565, goes out as 0x2345, or 9029. Command 6 is used because it arms nothing
    // and needs no wait afterwards.
    ASSERT_EQ(m_bus->SetSMSpeed(1, 0x12345), MCU_OK);
    frames = traffic([&] { EXPECT_EQ(m_bus->SetSMCommand(1, 6), MCU_OK); });
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().records()[0].value, (Bytes{0x23, 0x45}));
}

TEST_F(BusTest, CacheOnlyOperationsSendNothing) {
    const std::function<MCU_RETVAL()> cacheOnly[] = {
        [&] { return m_bus->SetSMSpeed(3, 1200); },
        [&] { return m_bus->SetSMDirection(3, 1); },
        [&] { return m_bus->SetSMNumberOfSteps(3, 10); },
        [&] { return m_bus->SetSMRamp(3, 10); },
        [&] { return m_bus->SetSMReferencePosition(3, 1); },
        [&] { return m_bus->SetSMMaxPosition(3, 1); },
        [&] { return m_bus->SetSMMinPosition(3, 1); },
        [&] { return m_bus->SetSMState(3, 1); },
        [&] { return m_bus->SetSMStructPosition(3, 1); },
        [&] {
            uint32_t v;
            return m_bus->GetSMSpeed(3, &v);
        },
        [&] {
            unsigned char v;
            return m_bus->GetSMRefSetup(3, &v);
        },
        [&] {
            unsigned short v;
            return m_bus->GetSMHoldCurrent(3, &v);
        },
        [&] { return m_bus->SetAIValue(0, 1); },
        [&] {
            unsigned short v;
            return m_bus->GetAOValue(0, &v);
        },
        [&] { return m_bus->SetDIActive(0, 1); },
        [&] { return m_bus->SetDIDefineActive(0, 1); },
        [&] {
            unsigned char v;
            return m_bus->GetDIDefineActive(0, &v);
        },
        [&] {
            unsigned char v;
            return m_bus->GetDOActive(0, &v);
        },
        [&] { return m_bus->SetDODefineActive(0, 1); },
        [&] { return m_bus->SetQEStructCounter(0, 1); },
        [&] {
            unsigned char v;
            return m_bus->GetAOLBAddress(3, &v);
        },
        [&] { return m_bus->TestLocalBus(); },
    };
    // Connect every slave first so that any request shows up as one frame.
    unsigned char active = 0;
    // Input 7 sits on slave 0x1D, as does motor 3 used below. This read makes the connection, so
    // the step command later needs no connection frame of its own.
    ASSERT_EQ(m_bus->GetDIActive(7, &active), MCU_OK);
    for (const auto& op : cacheOnly) {
        EXPECT_EQ(op(), MCU_OK);
    }
    // The next request is the only frame after them, and carries the cached speed.
    std::vector<Frame> frames = traffic([&] { EXPECT_EQ(m_bus->SetSMCommand(3, 4), MCU_OK); });
    ASSERT_EQ(frames.size(), 1u);
    // 1200 is 0x04B0, the speed stored by the first cached call of the list.
    EXPECT_EQ(frames[0].records()[0].value, (Bytes{0x04, 0xB0}));
    EXPECT_EQ(m_bus->SMWait(3, 1), MCU_LB_WAIT_TIMEOUT);
}

TEST_F(BusTest, OutOfRangeNumbersGive61WithoutTraffic) {
    std::vector<std::string> errors;
    // The callback is a plain function pointer, so its lambda cannot capture anything and reaches
    // the local list through this static pointer.
    static std::vector<std::string>* s_errors;
    s_errors = &errors;
    CLocalBus::SetErrorMsgCallbackFunction([](char* text) { s_errors->push_back(text); });
    unsigned char b;
    unsigned short w;
    uint32_t l;
    char status;
    // Each call uses the first number past its table, such as 8 for the motors 0 to 7 or 19 for
    // the analog inputs 0 to 18, which catches a limit that is off by one.
    const std::function<MCU_RETVAL()> outOfRange[] = {
        [&] { return m_bus->GetSMSpeed(8, &l); },
        [&] { return m_bus->SetSMCommand(8, 4); },
        [&] { return m_bus->SMWait(8, 10); },
        [&] { return m_bus->GetSMState(8, &b); },
        [&] { return m_bus->SetSMPosition(8, 1); },
        [&] { return m_bus->SetSMStructPosition(8, 1); },
        [&] { return m_bus->GetQECounter(2, &l); },
        [&] { return m_bus->SetQECounter(2, 1); },
        [&] { return m_bus->GetAIValue(19, &w); },
        [&] { return m_bus->SetAOValue(19, 1); },
        [&] { return m_bus->SetAORefSetUp(19, 1, 16); },
        [&] { return m_bus->GetDIActive(14, &b); },
        [&] { return m_bus->SetDOActive(12, 1); },
        [&] { return m_bus->GetDOLBAddress(12, &b); },
    };
    std::vector<Frame> frames = traffic([&] {
        for (const auto& op : outOfRange) {
            EXPECT_EQ(op(), MCU_LB_DEVICE_RANGE);
        }
    });
    (void)status;
    EXPECT_TRUE(frames.empty());
    // Of the fourteen refused calls just three report a text. SetSMStructPosition reports under
    // the name SetSMPosition, which is why that line appears twice.
    EXPECT_EQ(errors, (std::vector<std::string>{"LocalBus: GetSMState: DeviceID 8 Out of Range",
                                                "LocalBus: SetSMPosition: DeviceID 8 Out of Range",
                                                "LocalBus: SetSMPosition: DeviceID 8 Out of Range"}));
    EXPECT_EQ(m_bus->GetNofStepperMotors(), 8);
    EXPECT_EQ(m_bus->GetNofQuadratureEncoders(), 2);
    EXPECT_EQ(m_bus->GetNofAnalogInputs(), 19);
    EXPECT_EQ(m_bus->GetNofAnalogOutputs(), 19);
    EXPECT_EQ(m_bus->GetNofDigitalInputs(), 14);
    EXPECT_EQ(m_bus->GetNofDigitalOutputs(), 12);
}

TEST_F(BusTest, SetCommandIsReportedToTheInfoCallback) {
    static std::vector<std::string> s_infos;
    s_infos.clear();
    CLocalBus::SetInfoMsgCallbackFunction([](char* text) { s_infos.push_back(text); });
    // Motor 9 does not exist, yet the command is reported: the text goes out whether or not the
    // call is then refused.
    EXPECT_EQ(m_bus->SetSMCommand(9, 1), MCU_LB_DEVICE_RANGE);
    EXPECT_EQ(m_bus->SetSMCommand(2, 1), MCU_OK);
    EXPECT_EQ(s_infos, (std::vector<std::string>{"LocalBus: SetCommand: DeviceID = 9 Value = 1",
                                                 "LocalBus: SetCommand: DeviceID = 2 Value = 1"}));
}

TEST_F(BusTest, RefSetUpWritesTheSetUpIndexWithTheOutputValue) {
    // The set-up number replaces the output's own index in the record: output 3 normally writes
    // index 0x03, and here 16 becomes 0x10. The value is cached as the output's value in the same
    // way as by SetAOValue.
    std::vector<Frame> frames = traffic([&] { EXPECT_EQ(m_bus->SetAORefSetUp(3, 0x0102, 16), MCU_OK); });
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().address(), 0x1D);
    EXPECT_EQ(frames.back().group(), 0x31);
    ASSERT_EQ(frames.back().records().size(), 1u);
    EXPECT_EQ(frames.back().records()[0].index, 0x10);
    EXPECT_EQ(frames.back().records()[0].value, (Bytes{0x01, 0x02}));
    unsigned short value = 0;
    EXPECT_EQ(m_bus->GetAOValue(3, &value), MCU_OK);
    EXPECT_EQ(value, 0x0102);
}

TEST_F(BusTest, FailedWriteKeepsTheNewValueInTheCache) {
    // Output 8 sits on slave 0x15, which no longer answers. The write fails, but GetAOValue then
    // returns 777, so the cache holds the value last asked for and not what the slave is known to
    // have.
    m_board->setSilent(0x15, true);
    EXPECT_EQ(m_bus->SetAOValue(8, 777), MCU_LB_RECEIVE);
    unsigned short value = 0;
    EXPECT_EQ(m_bus->GetAOValue(8, &value), MCU_OK);
    EXPECT_EQ(value, 777);
}

// ---- start-up ----

TEST(BusStartUp, ConversationInOrder) {
    // On the real clock: the pause between the frames is measured where the
    // board notes their arrival, which a loaded machine can delay by tens of ms.
    plat::setTimeScaleForTest(1);
    {
        FakeBoard board;
        // Taken before the creation so that the whole start-up is measured, which must contain at
        // least the pause of 500 ms.
        const uint64_t start = plat::nowMs();
        CLocalBus* bus = CLocalBus::GetInstance();
        ASSERT_NE(bus, nullptr);
        EXPECT_GE(plat::nowMs() - start, CLocalBus::kSlaveStartMs);
        std::vector<Frame> frames = board.frames();
        const uint8_t order[] = {0x01, 0x18, 0x1C, 0x1D, 0x14, 0x15};
        // Six initialisations, then a connection and one status read for each of the six slaves,
        // then one more status read of 0x01 for the OD module. Each queue is empty, so one read
        // per slave is enough.
        ASSERT_EQ(frames.size(), 6u + 12u + 1u);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(frames[i].address(), order[i]);
            EXPECT_EQ(frames[i].control(), 0x13);
            EXPECT_EQ(frames[i].service(), 2);
        }
        // The pause lies between the initialisations and the first connection.
        EXPECT_GE(frames[6].at - frames[5].at, plat::realDuration(CLocalBus::kSlaveStartMs) / 2);
        for (int i = 0; i < 6; ++i) {
            // The pair of slave i lies at 6 + 2i and 7 + 2i: 0x1D, with i = 3, has its connection
            // in frame 12 and its status read in frame 13.
            EXPECT_EQ(frames[6 + 2 * i].address(), order[i]);
            EXPECT_EQ(frames[6 + 2 * i].control(), 0x93);
            EXPECT_EQ(frames[7 + 2 * i].address(), order[i]);
            EXPECT_EQ(frames[7 + 2 * i].control(), 0x10);
            EXPECT_EQ(frames[7 + 2 * i].group(), 0x01);
        }
        // Slave 0x01 is already connected by now, so its second read comes without a connection
        // frame.
        EXPECT_EQ(frames[18].address(), 0x01);
        EXPECT_EQ(frames[18].control(), 0x32);
        EXPECT_EQ(frames[18].group(), 0x01);
        // There is no fixture to tidy up here. The object and its layers must go before the inner
        // block ends, because the board they talk to is destroyed there.
        delete bus;
        CLBProtocolLayer::DestroyForTest();
        CLBLinkLayer::DestroyForTest();
    }
    plat::setTimeScaleForTest(0);
}

TEST(BusStartUp, SlaveThatNeverReadsZeroDoesNotHangStartUp) {
    plat::setTimeScaleForTest(kTimeScale);
    {
        FakeBoard board;
        // This slave answers each status read with the same non-zero word, so its queue never
        // seems empty.
        board.setStuckStatus(0x1D, 0x5555);
        CLocalBus* bus = CLocalBus::GetInstance();
        ASSERT_NE(bus, nullptr);
        std::vector<uint8_t> reads = FakeBoard::statusReads(board.frames());
        // The loop gives up after 32 reads of this slave, and the object is still created. A slave
        // stuck like this costs time but not the whole driver.
        EXPECT_EQ(std::count(reads.begin(), reads.end(), 0x1D), CLocalBus::kMaxClearReads);
        delete bus;
        CLBProtocolLayer::DestroyForTest();
        CLBLinkLayer::DestroyForTest();
    }
    plat::setTimeScaleForTest(0);
}

TEST(BusStartUp, MissingPortMakesEveryGetterNullAndTheNextCallRetries) {
    plat::setTimeScaleForTest(kTimeScale);
    // Without the port name, creation fails on each of the calls below. None of them may remember
    // the failure, since the same getters have to work as soon as a board exists.
    plat::unsetEnv("LUMENO_COM6");
    EXPECT_EQ(CVelmar::GetStepperMotorDriver(), nullptr);
    EXPECT_EQ(CVelmar::GetQuadratureEncoderDriver(), nullptr);
    EXPECT_EQ(CVelmar::GetAnalogInputDriver(), nullptr);
    EXPECT_EQ(CVelmar::GetAnalogOutputDriver(), nullptr);
    EXPECT_EQ(CVelmar::GetDigitalInputDriver(), nullptr);
    EXPECT_EQ(CVelmar::GetDigitalOutputDriver(), nullptr);
    EXPECT_EQ(CVelmar::GetODModuleDriver(), nullptr);
    EXPECT_EQ(CVelmar::GetLocalBus(), nullptr);
    EXPECT_EQ(CVelmar::TestRegister(), MCU_OK);
    {
        FakeBoard board;
        CLocalBus* bus = CVelmar::GetLocalBus();
        ASSERT_NE(bus, nullptr);
        // The bus object has seven base classes at different addresses, so each getter's pointer
        // is compared with the object cast to that same interface.
        EXPECT_EQ(CVelmar::GetStepperMotorDriver(), static_cast<CStepperMotorDriver*>(bus));
        EXPECT_EQ(CVelmar::GetQuadratureEncoderDriver(), static_cast<CQuadratureEncoderDriver*>(bus));
        EXPECT_EQ(CVelmar::GetAnalogInputDriver(), static_cast<CAnalogInputDriver*>(bus));
        EXPECT_EQ(CVelmar::GetAnalogOutputDriver(), static_cast<CAnalogOutputDriver*>(bus));
        EXPECT_EQ(CVelmar::GetDigitalInputDriver(), static_cast<CDigitalInputDriver*>(bus));
        EXPECT_EQ(CVelmar::GetDigitalOutputDriver(), static_cast<CDigitalOutputDriver*>(bus));
        EXPECT_EQ(CVelmar::GetODModuleDriver(), static_cast<CODModuleDriver*>(bus));
        CVelmar::DeleteAllDrivers();
        // A new object, started afresh.
        board.clearFrames();
        CLocalBus* again = CVelmar::GetLocalBus();
        ASSERT_NE(again, nullptr);
        EXPECT_GE(board.frames().size(), 6u);
        // 0x13 is the control byte of a slave initialisation, as in the start-up conversation.
        // Seeing it first shows that the second object ran the full start-up again.
        EXPECT_EQ(board.frames()[0].control(), 0x13);
        CVelmar::DeleteAllDrivers();
        CLBProtocolLayer::DestroyForTest();
        CLBLinkLayer::DestroyForTest();
    }
    plat::unsetEnv("LUMENO_COM6");
    plat::setTimeScaleForTest(0);
}

// ---- versions ----

TEST(BusVersion, WithoutABusObjectEverySlaveIsNotAvailable) {
    // 255 is the largest room an unsigned char can state; a buffer of 256 bytes would be passed on
    // as 0.
    char text[255];
    ASSERT_EQ(CVelmar::GetVersion(text, sizeof text), MCU_OK);
    EXPECT_STREQ(text, "Velmar Version: 2.3.0.1\r\nLocalBus Slave Version: Slave 0:<N/A>\r\nSlave 1:<N/A>\r\n"
                       "Slave 2:<N/A>\r\nSlave 3:<N/A>\r\nSlave 4:<N/A>\r\nSlave 5:<N/A>\r\n");
    EXPECT_EQ(CVelmar::GetLocalBus() == nullptr, true); // no port here, and nothing was created before
}

TEST(BusVersion, ShortBuffers) {
    static std::vector<std::string> s_errors;
    s_errors.clear();
    CLocalBus::SetErrorMsgCallbackFunction([](char* text) { s_errors.push_back(text); });
    char text[64];
    std::memset(text, 'x', sizeof text);
    // A room of 10 takes nine characters and the closing zero. The untouched x behind them shows
    // that nothing is written past the stated room.
    EXPECT_EQ(CLocalBus::GetVersion(text, 10), MCU_LB_STRING_SHORT);
    EXPECT_STREQ(text, "Velmar Ve");
    EXPECT_EQ(text[10], 'x');
    EXPECT_EQ(CLocalBus::GetVersion(text, 0), MCU_LB_STRING_SHORT);
    // The driver's own line has 25 characters and fits into 40, so this time the text runs out of
    // room in the slave part, and the message comes from there.
    EXPECT_EQ(CLocalBus::GetVersion(text, 40), MCU_LB_STRING_SHORT);
    EXPECT_LT(std::strlen(text), 40u);
    EXPECT_EQ(s_errors, (std::vector<std::string>{"LocalBus: GetLocalBusDriverVersion: String Too Short",
                                                  "LocalBus: GetSlaveSWVersion String Too Short"}));
    CLocalBus::SetErrorMsgCallbackFunction(nullptr);
}

TEST_F(BusTest, VersionTextReadsEverySlaveAndMarksASilentOne) {
    // A silent slave must not spoil the whole text: its entry becomes <N/A>, the slaves behind it
    // are still asked and the call returns MCU_OK. Slave 3 is 0x1D, counted from 0 in start-up
    // order.
    m_board->setSilent(0x1D, true);
    char text[255];
    ASSERT_EQ(CVelmar::GetVersion(text, sizeof text), MCU_OK);
    EXPECT_STREQ(text,
                 "Velmar Version: 2.3.0.1\r\nLocalBus Slave Version: Slave 0:S01-1.0\r\nSlave 1:S18-1.0\r\n"
                 "Slave 2:S1C-1.0\r\nSlave 3:<N/A>\r\nSlave 4:S14-1.0\r\nSlave 5:S15-1.0\r\n");
    // Room for three characters and the zero: S18-1.0 is cut to S18. This call still returns
    // MCU_OK, whereas GetVersion reports a short buffer.
    char shortText[4];
    EXPECT_EQ(m_bus->GetVEVersionNumber(0x18, shortText, sizeof shortText), MCU_OK);
    EXPECT_STREQ(shortText, "S18");
}

// ---- completions ----

TEST_F(BusTest, SecondMotorCompletesAfterExactlyOneStatusRead) {
    // The board answers a command to this slave and group with the given word. 0x6121 is a
    // second-motor word, and motor 6 is the second motor of slave 0x14.
    m_board->addAutoCompletion({0x14, 0x51, 0x6121});
    prepareMove(6);
    m_board->clearFrames();
    ASSERT_EQ(m_bus->SetSMCommand(6, 4), MCU_OK);
    EXPECT_EQ(m_bus->SMWait(6, 5000), MCU_OK);
    std::vector<uint8_t> reads = FakeBoard::statusReads(m_board->frames());
    // A word that completes a waiting motor ends the interrupt's work. No further read follows to
    // see whether the queue is empty, and no other slave is asked.
    EXPECT_EQ(reads, (std::vector<uint8_t>{0x14}));
}

TEST_F(BusTest, OverCurrentOfTheFirstMotor) {
    // This word also ends the wait, but with an error. SetSMCommand has long returned MCU_OK, so
    // the over-current reaches the caller through SMWait alone.
    m_board->addAutoCompletion({0x14, 0x50, 0xC111});
    prepareMove(5);
    ASSERT_EQ(m_bus->SetSMCommand(5, 5), MCU_OK);
    EXPECT_EQ(m_bus->SMWait(5, 5000), MCU_LB_OVERCURRENT);
}

TEST_F(BusTest, CompletionBeforeTheWaitStillCounts) {
    m_board->addAutoCompletion({0x18, 0x50, 0x6411});
    prepareMove(0);
    m_board->clearFrames();
    ASSERT_EQ(m_bus->SetSMCommand(0, 4), MCU_OK);
    // The interrupt thread has read the status and acknowledged the line
    // again, so the completion lies before the wait.
    ASSERT_TRUE(waitForFrames(2));
    auto deadline = Steady::now() + std::chrono::seconds(5);
    // The read is recorded before its reply has been handled. The line stays masked until the
    // thread acknowledges it, so waiting for both conditions makes sure that the completion has
    // been stored.
    while ((FakeBoard::statusReads(m_board->frames()).empty() ||
            plat::defaultIrqWire().gateSnapshot().masked()) &&
           Steady::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_FALSE(plat::defaultIrqWire().gateSnapshot().masked());
    // The completion is kept until a wait takes it; a driver that just woke current waiters would
    // time out here.
    EXPECT_EQ(m_bus->SMWait(0, 5000), MCU_OK);
}

TEST_F(BusTest, TwoMotorsOnOneSlaveCompleteSeparately) {
    prepareMove(1);
    prepareMove(2);
    ASSERT_EQ(m_bus->SetSMCommand(1, 4), MCU_OK);
    ASSERT_EQ(m_bus->SetSMCommand(2, 4), MCU_OK);
    // A first-motor word, so it must end motor 1's wait and leave motor 2, on the same slave,
    // armed.
    m_board->pushStatus(0x1C, 0x9411);
    EXPECT_EQ(m_bus->SMWait(1, 5000), MCU_OK);
    // Motor 2 is still armed: another move is refused and sends nothing.
    std::vector<Frame> frames = traffic([&] { EXPECT_EQ(m_bus->SetSMCommand(2, 4), MCU_LB_MOTOR_BUSY); });
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(m_bus->SetSMCommand(2, 6), MCU_OK); // continuous steps arm nothing
    m_board->pushStatus(0x1C, 0x6421);
    EXPECT_EQ(m_bus->SMWait(2, 5000), MCU_OK);
}

TEST_F(BusTest, SecondMotorWordForTheLastMotorStaysInsideTheTable) {
    // Slave 0x15 has one motor, the last of the table: a second-motor word
    // completes nothing and the motor stays armed.
    prepareMove(7);
    ASSERT_EQ(m_bus->SetSMCommand(7, 4), MCU_OK);
    m_board->clearFrames();
    m_board->pushStatus(0x15, 0x6121);
    // Read for motor 7, then every slave emptied and 0x01 once more.
    auto deadline = Steady::now() + std::chrono::seconds(5);
    // Eight reads are one for motor 7's slave, one for each of the six slaves and the closing one
    // of 0x01. Waiting for all of them makes sure the thread has dealt with the word.
    while (FakeBoard::statusReads(m_board->frames()).size() < 8 && Steady::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(FakeBoard::statusReads(m_board->frames()),
              (std::vector<uint8_t>{0x15, 0x01, 0x18, 0x1C, 0x1D, 0x14, 0x15, 0x01}));
    // Refused as busy, which shows that the second-motor word did not end this motor's arming. The
    // first-motor word below then does.
    EXPECT_EQ(m_bus->SetSMCommand(7, 4), MCU_LB_MOTOR_BUSY);
    m_board->pushStatus(0x15, 0x6111);
    EXPECT_EQ(m_bus->SMWait(7, 5000), MCU_OK);
}

TEST_F(BusTest, TwoCompletionsOnTwoSlavesAtOnce) {
    prepareMove(0);
    prepareMove(3);
    ASSERT_EQ(m_bus->SetSMCommand(0, 4), MCU_OK);
    ASSERT_EQ(m_bus->SetSMCommand(3, 5), MCU_OK);
    // Written by the waiter thread and read after join, so no lock is needed. The start value
    // would show a wait that never returned a result.
    MCU_RETVAL first = MCU_NOT_OK;
    std::thread waiter([&] { first = m_bus->SMWait(0, 5000); });
    // Both words are queued together, so a single interrupt may have to serve two slaves. A thread
    // that stopped after the first would leave the other wait to time out.
    m_board->pushStatuses({{0x18, 0x6111}, {0x1D, 0x6111}});
    EXPECT_EQ(m_bus->SMWait(3, 5000), MCU_OK);
    waiter.join();
    EXPECT_EQ(first, MCU_OK);
}

TEST_F(BusTest, WaitWithoutCompletionTimesOutAndDisarms) {
    prepareMove(2);
    ASSERT_EQ(m_bus->SetSMCommand(2, 4), MCU_OK);
    const uint64_t start = plat::nowMs();
    // The 100 ms are device time, about 10 real ms at this scale, and nowMs counts in the same
    // time.
    EXPECT_EQ(m_bus->SMWait(2, 100), MCU_LB_WAIT_TIMEOUT);
    EXPECT_GE(plat::nowMs() - start, 100u);
    // Accepted because the timed-out wait has disarmed the motor; otherwise this would be refused
    // as busy.
    EXPECT_EQ(m_bus->SetSMCommand(2, 5), MCU_OK);
    EXPECT_EQ(m_bus->SMWait(2, 1), MCU_LB_WAIT_TIMEOUT);
}

TEST_F(BusTest, FailedStepSendDisarms) {
    prepareMove(1);
    m_board->setSilent(0x1C, true);
    // The motor is armed for a move the slave never confirmed. The failed send must take the
    // arming back, or the next command would be refused although nobody could wait for its end.
    EXPECT_EQ(m_bus->SetSMCommand(1, 4), MCU_LB_RECEIVE);
    m_board->setSilent(0x1C, false);
    m_board->addAutoCompletion({0x1C, 0x50, 0x6111});
    EXPECT_EQ(m_bus->SetSMCommand(1, 4), MCU_OK);
    EXPECT_EQ(m_bus->SMWait(1, 5000), MCU_OK);
}

TEST_F(BusTest, OdMeasurementWithDeviation) {
    // The measurement ends normally in time, but this word carries a deviation of 5, which ODWait
    // reports both as its result and through status.
    m_board->addAutoCompletion({0x01, 0x33, 0x6351});
    ASSERT_EQ(m_bus->SetDOActive(10, 1), MCU_OK);
    char status = 0;
    EXPECT_EQ(m_bus->ODWait(5000, status), MCU_LB_OD_CALIB_DEVIATION);
    EXPECT_EQ(status, 5);
}

TEST_F(BusTest, OdMeasurementWithoutDeviationAndItsTimeOut) {
    m_board->addAutoCompletion({0x01, 0x33, 0x6211});
    // Output 9 arms the OD module with level 0 as well; the other tests use level 1.
    ASSERT_EQ(m_bus->SetDOActive(9, 0), MCU_OK);
    char status = 9;
    EXPECT_EQ(m_bus->ODWait(5000, status), MCU_OK);
    EXPECT_EQ(status, 0);
    // The first wait has used up the completion, so this one must time out. The 9 shows that
    // status is set to 0 in that case too.
    status = 9;
    EXPECT_EQ(m_bus->ODWait(50, status), MCU_LB_WAIT_TIMEOUT);
    EXPECT_EQ(status, 0);
}

TEST_F(BusTest, UnexpectedInterruptEmptiesEverySlave) {
    captureDebug();
    m_board->clearFrames();
    // Nothing is armed, so the thread has no slave to start with and has to empty them all. It
    // reads a slave until it answers 0, hence the extra reads of 0x1D.
    m_board->pushStatuses({{0x1D, 0x1111}, {0x1D, 0x2222}});
    // 0x1D three times (two words, then 0), every other slave once, 0x01 again.
    ASSERT_TRUE(waitForFrames(8));
    auto deadline = Steady::now() + std::chrono::seconds(5);
    while (FakeBoard::statusReads(m_board->frames()).size() < 9 && Steady::now() < deadline) {
        std::this_thread::yield();
    }
    std::vector<uint8_t> reads = FakeBoard::statusReads(m_board->frames());
    EXPECT_EQ(reads, (std::vector<uint8_t>{0x01, 0x18, 0x1C, 0x1D, 0x1D, 0x1D, 0x14, 0x15, 0x01}));
    EXPECT_NE(debugText().find("LB Unexptected interrupt!!!"), std::string::npos);
}

TEST_F(BusTest, FailedStatusReadKeepsTheLineEnabled) {
    prepareMove(3);
    ASSERT_EQ(m_bus->SetSMCommand(3, 4), MCU_OK);
    // Silenced after the command has gone through, so the motor stays armed while its status
    // cannot be read.
    m_board->setSilent(0x1D, true);
    m_board->clearFrames();
    m_board->spuriousInterrupt();
    // The interrupt thread's read of 0x1D fails and the statuses are emptied
    // (0x1D failing again); wait until the last slave of that pass was read.
    auto deadline = Steady::now() + std::chrono::seconds(10);
    while (Steady::now() < deadline) {
        std::vector<uint8_t> reads = FakeBoard::statusReads(m_board->frames());
        // Slave 0x01 is read at the beginning of the emptying pass and again after the last slave,
        // so its second read marks the end of the pass.
        if (std::count(reads.begin(), reads.end(), 0x01) >= 2) {
            break;
        }
        std::this_thread::yield();
    }
    m_board->setSilent(0x1D, false);
    m_board->pushStatus(0x1D, 0x6111);
    // The word arrives through a new interrupt, which the thread can see only if it acknowledged
    // the line after the failed read. 50000 device ms are 5 real seconds, leaving room for retries
    // on the serial line, whose time-outs are not scaled.
    EXPECT_EQ(m_bus->SMWait(3, 50000), MCU_OK);
}

// ---- a completion belongs to its own arming ----

// Waits until the interrupt thread has decided about the word it read: a
// completion or an unexpected interrupt.
bool decided(const std::function<std::string()>& debug, const char* completion) {
    auto done = [&] {
        // One copy serves both searches, so they look at the same state of the text.
        const std::string text = debug();
        return text.find(completion) != std::string::npos ||
               text.find("LB Unexptected interrupt") != std::string::npos;
    };
    // Ten real seconds, whatever the time scale. Both outcomes end the wait, and the caller then
    // checks which one it was; false means that neither was seen.
    const auto deadline = Steady::now() + std::chrono::seconds(10);
    while (!done() && Steady::now() < deadline) {
        std::this_thread::yield();
    }
    return done();
}

// The status read for move A is answered 60 ms late, inside the reply's
// time-out; meanwhile A's wait times out and move B is armed at once.
TEST_F(BusTest, WordReadForAMoveWhoseWaitEndedDoesNotCompleteTheNextMove) {
    captureDebug();
    prepareMove(5);
    ASSERT_EQ(m_bus->SetSMCommand(5, 4), MCU_OK);
    m_board->setStatusReplyDelay(0x14, std::chrono::milliseconds(60));
    m_board->clearFrames();
    m_board->pushStatus(0x14, 0x6111);
    // The driver notes which armings a word may complete when the read goes out. The read must
    // therefore be under way before the first move's wait ends, or it would already belong to the
    // second move.
    ASSERT_TRUE(waitForFrames(1)); // the status read is on its way
    EXPECT_EQ(m_bus->SMWait(5, 1), MCU_LB_WAIT_TIMEOUT);
    // The same motor now has a new arming. The late word was read for the old one, the numbers do
    // not match, and the word has to end as unexpected.
    EXPECT_EQ(m_bus->SetSMCommand(5, 4), MCU_OK);
    ASSERT_TRUE(decided([this] { return debugText(); }, "MTR1 finished"));
    EXPECT_EQ(debugText().find("MTR1 finished"), std::string::npos) << debugText();
    EXPECT_EQ(m_bus->SMWait(5, 1), MCU_LB_WAIT_TIMEOUT);
}

TEST_F(BusTest, WordReadForAMeasurementWhoseWaitEndedDoesNotCompleteTheNextOne) {
    captureDebug();
    ASSERT_EQ(m_bus->SetDOActive(10, 1), MCU_OK);
    m_board->setStatusReplyDelay(0x01, std::chrono::milliseconds(60));
    m_board->clearFrames();
    m_board->pushStatus(0x01, 0x6211);
    ASSERT_TRUE(waitForFrames(1));
    char status = 0;
    EXPECT_EQ(m_bus->ODWait(1, status), MCU_LB_WAIT_TIMEOUT);
    EXPECT_EQ(m_bus->SetDOActive(10, 1), MCU_OK);
    // The word may still end the first measurement (its wait ended, the
    // module stays armed), never the second.
    ASSERT_TRUE(decided([this] { return debugText(); }, "LB IST: OD Status"));
    EXPECT_EQ(m_bus->ODWait(1, status), MCU_LB_WAIT_TIMEOUT) << debugText();
}

// The interrupt thread is held after it chose the slave to read (motor 1's,
// 0x1C) and before its read goes out; meanwhile motor 2 of the same slave is
// armed and its move ends at once. The word the read then takes is that
// move's own.
TEST_F(BusTest, MoveArmedWhileAStatusReadIsOnItsWayIsCompletedByItsWord) {
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool held = false;
    bool open = false;
    // The debug output serves as a stopping point: this function runs on the printing thread, so
    // blocking in it holds the interrupt thread exactly between choosing the slave and sending the
    // read.
    plat::setDebugCapture([&](std::string_view text) {
        // The carriage return closes the number, so a longer number that begins with 1 would not
        // match.
        if (text.find("LB IST: Sending status check to 1\r") == std::string_view::npos) {
            return;
        }
        std::unique_lock<std::mutex> lock(gateMutex);
        if (open) {
            return;
        }
        held = true;
        gateChanged.notify_all();
        // The limit of 20 seconds keeps the interrupt thread from hanging for good, and with it
        // the destructor that joins it, if the test never opens the gate. It is longer than the 10
        // seconds the test itself waits.
        gateChanged.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
    });
    prepareMove(1);
    prepareMove(2);
    ASSERT_EQ(m_bus->SetSMCommand(1, 4), MCU_OK); // waits, no word yet
    m_board->addAutoCompletion({0x1C, 0x51, 0x6121});
    m_board->spuriousInterrupt();
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
    }
    // The result is stored and checked later so that the gate is opened even when the command
    // failed.
    const MCU_RETVAL armed = m_bus->SetSMCommand(2, 4); // the board pushes its word at once
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
    }
    gateChanged.notify_all();
    EXPECT_EQ(armed, MCU_OK);
    // Passes when the armings are noted as the read goes out. Noted when the slave was chosen,
    // they would lack motor 2, and its word would be thrown away as unexpected.
    EXPECT_EQ(m_bus->SMWait(2, 50000), MCU_OK);
    EXPECT_EQ(m_bus->SMWait(1, 1), MCU_LB_WAIT_TIMEOUT);
    // The capture refers to the mutex, the condition and the flags on this stack, so it must go
    // before they do.
    plat::setDebugCapture(nullptr);
}

TEST_F(BusTest, WordOfAMotorThatWaitsForNothingIsUnexpectedAndTheWordBehindItStillCounts) {
    // Motor 2 (second of 0x1C) waits; a first-motor word for motor 1, which
    // does not, comes first.
    prepareMove(2);
    ASSERT_EQ(m_bus->SetSMCommand(2, 4), MCU_OK);
    // The first word fits no arming and starts the emptying of all slaves. The second is found
    // during that pass and must be delivered like any other, not discarded with the rest.
    m_board->pushStatuses({{0x1C, 0x6111}, {0x1C, 0x6121}});
    EXPECT_EQ(m_bus->SMWait(2, 5000), MCU_OK);
    EXPECT_EQ(m_bus->SMWait(1, 1), MCU_LB_WAIT_TIMEOUT);
}

// With an interrupt line that never fires only the next arming reads the
// words still queued after a failed wait.
TEST_F(BusTest, ArmingAfterAFailedWaitTakesTheSlavesPendingWordsFirst) {
    // The object from SetUp already has its interrupt line, and the factory is asked when an
    // object is created, so a new one must be built. The wire is static so that the lambda can use
    // it without a capture and it outlives the object.
    delete m_bus;
    CLBProtocolLayer::DestroyForTest();
    CLBLinkLayer::DestroyForTest();
    static plat::IrqWire quiet;
    CLocalBus::SetIrqLineFactoryForTest([] { return plat::makeInProcessIrqLine(quiet); });
    m_bus = CLocalBus::GetInstance();
    ASSERT_NE(m_bus, nullptr);
    prepareMove(1);
    prepareMove(2);
    ASSERT_EQ(m_bus->SetSMCommand(1, 4), MCU_OK);
    ASSERT_EQ(m_bus->SetSMCommand(2, 4), MCU_OK);
    // This failed wait marks motor 1: a word of its old move may still come, so the slave's queue
    // must be read before the motor is armed again.
    EXPECT_EQ(m_bus->SMWait(1, 1), MCU_LB_WAIT_TIMEOUT);
    // Motor 1's old move ends late; motor 2 ends too.
    m_board->pushStatuses({{0x1C, 0x6111}, {0x1C, 0x6121}});
    std::vector<Frame> frames = traffic([&] { EXPECT_EQ(m_bus->SetSMCommand(1, 4), MCU_OK); });
    // Two words and the 0 that ends the queue. They are taken before the new arming exists, so the
    // first one cannot count for the new move, while the second still completes motor 2, which is
    // waiting.
    EXPECT_EQ(FakeBoard::statusReads(frames), (std::vector<uint8_t>{0x1C, 0x1C, 0x1C}));
    EXPECT_EQ(m_bus->SMWait(2, 1), MCU_OK);              // its own word
    EXPECT_EQ(m_bus->SMWait(1, 1), MCU_LB_WAIT_TIMEOUT); // not the old move's
    // A successful wait leaves nothing to take: the next arming reads nothing.
    m_board->pushStatus(0x1C, 0x6111);
    // The mark belongs to the motor, not to the slave: motor 1's wait on the same slave has just
    // failed, but motor 2's succeeded, so arming motor 2 reads nothing and the pushed word stays
    // queued.
    frames = traffic([&] { EXPECT_EQ(m_bus->SetSMCommand(2, 4), MCU_OK); });
    EXPECT_TRUE(FakeBoard::statusReads(frames).empty());

    // The same for the OD module.
    char status = 0;
    ASSERT_EQ(m_bus->SetDOActive(9, 1), MCU_OK);
    EXPECT_EQ(m_bus->ODWait(1, status), MCU_LB_WAIT_TIMEOUT);
    m_board->pushStatus(0x01, 0x6211);
    frames = traffic([&] { EXPECT_EQ(m_bus->SetDOActive(9, 1), MCU_OK); });
    // One word and the closing 0. The old measurement's word is gone before the new one is armed,
    // so the wait below times out.
    EXPECT_EQ(FakeBoard::statusReads(frames), (std::vector<uint8_t>{0x01, 0x01}));
    EXPECT_EQ(m_bus->ODWait(1, status), MCU_LB_WAIT_TIMEOUT);
}

// ---- late replies of other slaves ----

// Slave 0x14 is asked; a reply of another slave to the same group, with the
// counter of the request, arrives first.
struct LateReplyCase {
    const char* name;
    uint8_t other;
    std::vector<peer::Record> late; // the other slave's reply (empty: an echo of the request)
    // Prepares what the asked slave itself will answer.
    std::function<void(FakeBoard&)> own;
    // Stores a result in its second argument on success alone, so a marker placed there survives a
    // failed call.
    std::function<MCU_RETVAL(CLocalBus*, uint32_t&)> run;
    uint32_t ownValue;
};

TEST_F(BusTest, LateReplyOfAnotherSlaveIsNeverTaken) {
    // Where a value is read, the foreign reply differs from the slave's own: 0x6111 against
    // 0x0042, 0 against 1, 0 against 2. Taking the wrong one would therefore change the result and
    // not go unnoticed.
    const LateReplyCase cases[] = {
        {"status word",
         0x1C,
         {{0x00, {0x61, 0x11}}},
         [](FakeBoard& b) { b.setStuckStatus(0x14, 0x0042); },
         [](CLocalBus*, uint32_t& value) {
             uint16_t status = 0;
             // Goes straight to the request layer, because the bus object has no public call that
             // returns a status word.
             MCU_RETVAL r = CLBRequestLayer::GetInstance()->GetSlaveStatus(0x14, status);
             value = r == MCU_OK ? status : value;
             return r;
         },
         0x0042},
        {"input level",
         0x18,
         {{0x00, {0x00}}},
         [](FakeBoard& b) { b.setValue(0x14, 0x32, 0x00, {0x01}); },
         [](CLocalBus* bus, uint32_t& value) {
             unsigned char level = 0;
             MCU_RETVAL r = bus->GetDIActive(9, &level);
             value = r == MCU_OK ? level : value;
             return r;
         },
         1},
        {"motor state",
         0x1C,
         {{0x40, {0x00}}},
         [](FakeBoard& b) { b.setValue(0x14, 0x50, 0x40, {0x02}); },
         [](CLocalBus* bus, uint32_t& value) {
             unsigned char state = 0;
             MCU_RETVAL r = bus->GetSMState(5, &state);
             value = r == MCU_OK ? state : value;
             return r;
         },
         2},
        {"step command's reply",
         0x18,
         {},
         [](FakeBoard&) {},
         [](CLocalBus* bus, uint32_t& value) {
             MCU_RETVAL r = bus->SetSMCommand(5, 4);
             if (r == MCU_OK) {
                 value = 1;                                         // started
                 EXPECT_EQ(bus->SMWait(5, 1), MCU_LB_WAIT_TIMEOUT); // disarms
             }
             return r;
         },
         1},
    };
    prepareMove(5);
    for (const LateReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.own(*m_board);
        m_board->setLateReply(0x14, c.other, c.late);
        // The late reply is dropped and the slave's own, right behind it, taken.
        uint32_t value = 0xDEAD;
        std::vector<Frame> frames = traffic([&] { EXPECT_EQ(c.run(m_bus, value), MCU_OK); });
        EXPECT_EQ(value, c.ownValue);
        // One attempt (after the connection request that follows a failed request).
        EXPECT_EQ(
            std::count_if(frames.begin(), frames.end(), [](const Frame& f) { return f.control() != 0x93; }),
            1);
        // Alone it answers nothing.
        m_board->setSilent(0x14, true);
        // With its own slave silent, the foreign reply is all that arrives. The call must fail and
        // leave the marker, even though that reply has the right group and counter.
        value = 0xDEAD;
        EXPECT_NE(c.run(m_bus, value), MCU_OK);
        EXPECT_EQ(value, 0xDEADu);
        m_board->setSilent(0x14, false);
        m_board->clearLateReplies();
        // A stuck word would come back on each later status read of 0x14, including those made
        // before motor 5 is armed again in the last case.
        m_board->clearStuckStatus(0x14);
    }
}

TEST_F(BusTest, LateCompletionWordOfAnotherSlaveCompletesNothing) {
    prepareMove(5);
    ASSERT_EQ(m_bus->SetSMCommand(5, 4), MCU_OK);
    captureDebug();
    // Set before the word is pushed, because the push starts the interrupt thread's read at once.
    // The foreign 0x6111 would complete motor 5 if taken; the slave's own 0x1234 completes
    // nothing.
    m_board->setLateReply(0x14, 0x1C, {{0x00, {0x61, 0x11}}});
    m_board->pushStatus(0x14, 0x1234);
    auto decided = [&] {
        const std::string text = debugText();
        return text.find("MTR1 finished") != std::string::npos ||
               text.find("LB Unexptected interrupt") != std::string::npos;
    };
    auto deadline = Steady::now() + std::chrono::seconds(10);
    while (!decided() && Steady::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(decided());
    EXPECT_EQ(debugText().find("MTR1 finished"), std::string::npos) << debugText();
    // The motor is still armed and no completion is stored, so the wait runs into its time-out.
    EXPECT_EQ(m_bus->SMWait(5, 1), MCU_LB_WAIT_TIMEOUT);
}

// ---- the interrupt thread's end ----

// A line whose waits fail at once.
class FailingLine : public plat::IrqLine {
public:
    // Keeps a reference, so the counter must outlive the line, which the bus object owns. The test
    // uses a static one.
    explicit FailingLine(std::atomic<int>& waits) : m_waits(waits) {}
    // Attaching succeeds, so that the bus object is created and its thread reaches the failing
    // waits.
    bool attach() override { return true; }
    plat::IrqWait wait(int64_t) override {
        ++m_waits;
        // Ignores the requested time and returns at once. The exchange clears the flag, so one
        // wake is reported once, which lets the thread learn that it is to stop.
        return m_woken.exchange(false) ? plat::IrqWait::Woken : plat::IrqWait::TimedOut;
    }
    void acknowledge() override {}
    void disable() override {}
    void enable() override {}
    void wake() override { m_woken = true; }

private:
    std::atomic<int>& m_waits;
    std::atomic<bool> m_woken{false};
};

TEST(BusInterruptThread, FailingWaitDoesNotSpinAndStillStops) {
    plat::setTimeScaleForTest(kTimeScale);
    {
        FakeBoard board;
        static std::atomic<int> s_waits{0};
        s_waits = 0;
        CLocalBus::SetIrqLineFactoryForTest([] { return std::make_unique<FailingLine>(s_waits); });
        CLocalBus* bus = CLocalBus::GetInstance();
        ASSERT_NE(bus, nullptr);
        // A few failed waits in a row: a spinning thread gets there at once, a
        // backing-off one only after its pauses between them.
        constexpr int kWaits = 4;
        const auto deadline = Steady::now() + std::chrono::seconds(10);
        // The clock below starts after the first wait has been seen, so the time needed for the
        // start-up does not count.
        while (s_waits.load() < 1 && Steady::now() < deadline) {
            std::this_thread::yield();
        }
        const auto start = Steady::now();
        while (s_waits.load() < kWaits && Steady::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_GE(s_waits.load(), kWaits);
        // Between the first and the fourth wait lie three pauses, but the test may notice the
        // first wait late. It therefore asks for two of them, 20 ms, which a thread without pauses
        // would not reach.
        EXPECT_GE(Steady::now() - start,
                  std::chrono::milliseconds((kWaits - 2) * CLocalBus::kFailedWaitPauseMs));
        // The thread may be in the middle of a pause here. The destructor has to end it and
        // return, or the test hangs.
        delete bus;
        CLocalBus::SetIrqLineFactoryForTest(nullptr);
        CLBProtocolLayer::DestroyForTest();
        CLBLinkLayer::DestroyForTest();
    }
    plat::setTimeScaleForTest(0);
}

TEST_F(BusTest, DestructorJoinsTheThreadBlockedInItsWait) {
    // No interrupt is pending, so the thread is blocked in its wait and the destructor must wake
    // it before it can join. The pointer is cleared so that TearDown does not delete the object
    // again if an assertion below fails.
    delete m_bus;
    m_bus = nullptr;
    // The destructor also has to leave the line disabled, since nobody serves it until the next
    // object attaches.
    EXPECT_FALSE(plat::defaultIrqWire().gateSnapshot().enabled());
    // The next getter builds a new object on the same port.
    m_bus = CLocalBus::GetInstance();
    ASSERT_NE(m_bus, nullptr);
    unsigned char active = 0;
    EXPECT_EQ(m_bus->GetDIActive(0, &active), MCU_OK);
}

} // namespace
