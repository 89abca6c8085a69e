// The driver against the board simulator in-process.
#include "CLBLinkLayer.h"
#include "CLBProtocolLayer.h"
#include "CLocalBus.h"
#include "CVelmar.h"
#include "board.h"
#include "plat/env.h"

#include "plat/clock.h"
#include "plat/debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr unsigned kTimeScale = 10;

// Holds one logged request cut down to the bytes the tests compare; group is 0 where the frame is
// too short to carry one.
struct DriverFrame {
    uint8_t address, control, group;
};

// The driver's frames as the board logged them, unstuffed far enough for the
// header (addresses, controls and groups are never escaped here).
std::vector<DriverFrame> driverFrames(boardsim::Board& board) {
    std::vector<DriverFrame> out;
    for (const boardsim::FrameRecord& r : board.frames(100000)) {
        if (!r.fromDriver || r.bytes.size() < 4) {
            continue;
        }
        // Byte 0 is the opening flag, so address and control sit at 1 and 2 and the group at 4. A
        // connection frame is six bytes (flag, address, control, two check bytes, flag) and gets
        // group 0. If a check byte is escaped it grows past six, and the group is then really a
        // check byte.
        out.push_back({r.bytes[1], r.bytes[2], r.bytes.size() > 6 ? r.bytes[4] : uint8_t(0)});
    }
    return out;
}

std::vector<uint8_t> statusReads(const std::vector<DriverFrame>& frames) {
    std::vector<uint8_t> out;
    for (const DriverFrame& f : frames) {
        // Controls 0x93 and 0x13 are ruled out first because their frames have no real group byte.
        // Log order and duplicates are kept, so a repeated read shows up twice.
        if (f.control != 0x93 && f.control != 0x13 && f.group == 0x01) {
            out.push_back(f.address);
        }
    }
    return out;
}

class SimTest : public ::testing::Test {
protected:
    // The order matters: the board must run before its pty path exists, and the variable must hold
    // that path before GetLocalBus starts the driver. A failed assertion leaves m_bus null.
    void SetUp() override {
        plat::setTimeScaleForTest(kTimeScale);
        m_board = std::make_unique<boardsim::Board>();
        std::string error;
        ASSERT_TRUE(m_board->start(&error)) << error;
        plat::setEnv("LUMENO_COM6", m_board->ptyPath().c_str(), 1);
        plat::unsetEnv("LUMENO_IRQ_SOCKET");
        m_bus = CVelmar::GetLocalBus();
        ASSERT_NE(m_bus, nullptr);
    }
    // Runs even when SetUp stopped early, hence the null check. The driver goes first, then the
    // two layers, and the board last, so the line's far end outlives its users.
    void TearDown() override {
        if (m_bus != nullptr) {
            CVelmar::DeleteAllDrivers();
        }
        CLBProtocolLayer::DestroyForTest();
        CLBLinkLayer::DestroyForTest();
        m_board.reset();
        plat::setTimeScaleForTest(0);
        plat::unsetEnv("LUMENO_COM6");
    }

    // The command goes last, after the values it works with. A failed assertion returns from this
    // helper only; the calling test carries on.
    void move(unsigned char motor, unsigned char command, uint32_t steps) {
        ASSERT_EQ(m_bus->SetSMSpeed(motor, 100), MCU_OK);
        ASSERT_EQ(m_bus->SetSMRamp(motor, 100), MCU_OK);
        ASSERT_EQ(m_bus->SetSMDirection(motor, 1), MCU_OK);
        ASSERT_EQ(m_bus->SetSMNumberOfSteps(motor, steps), MCU_OK);
        ASSERT_EQ(m_bus->SetSMCommand(motor, command), MCU_OK);
    }

    size_t frameCount() { return driverFrames(*m_board).size(); }

    std::unique_ptr<boardsim::Board> m_board;
    CLocalBus* m_bus = nullptr;
};

TEST_F(SimTest, StartUpConversationInOrder) {
    std::vector<DriverFrame> frames = driverFrames(*m_board);
    const uint8_t order[] = {0x01, 0x18, 0x1C, 0x1D, 0x14, 0x15};
    // Six 0x13 frames, then six pairs of connection request and status read, then one more read: 6
    // + 12 + 1 = 19. Pair i sits at 6 + 2i and 7 + 2i, so the last pair is 16 and 17 and the extra
    // read is 18.
    ASSERT_EQ(frames.size(), 19u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(frames[i].address, order[i]);
        EXPECT_EQ(frames[i].control, 0x13);
        EXPECT_EQ(frames[6 + 2 * i].address, order[i]);
        EXPECT_EQ(frames[6 + 2 * i].control, 0x93);
        EXPECT_EQ(frames[7 + 2 * i].address, order[i]);
        EXPECT_EQ(frames[7 + 2 * i].control, 0x10);
        EXPECT_EQ(frames[7 + 2 * i].group, 0x01);
    }
    EXPECT_EQ(frames[18].address, 0x01);
    EXPECT_EQ(frames[18].group, 0x01);
}

TEST_F(SimTest, RotationMotorCompletesWithOneStatusRead) {
    const size_t before = frameCount();
    move(6, 4, 1000);
    EXPECT_EQ(m_bus->SMWait(6, 5000), MCU_OK);
    // The log is copied before the position is asked for, so that request cannot add to the reads
    // counted here.
    std::vector<DriverFrame> frames = driverFrames(*m_board);
    frames.erase(frames.begin(), frames.begin() + static_cast<long>(before));
    EXPECT_EQ(statusReads(frames), (std::vector<uint8_t>{0x14}));
    uint32_t position = 0;
    ASSERT_EQ(m_bus->GetSMPosition(6, &position), MCU_OK);
    EXPECT_EQ(position, m_board->motor(6).counter);
}

TEST_F(SimTest, OverCurrentEndsTheWaitWith83) {
    boardsim::MotorFaults faults;
    faults.overCurrent = true;
    m_board->setMotorFaults(5, faults);
    move(5, 4, 2000);
    EXPECT_EQ(m_bus->SMWait(5, 5000), MCU_LB_OVERCURRENT);
}

TEST_F(SimTest, MovesOnTwoSlavesAtOnceBothComplete) {
    move(0, 4, 1000);
    move(3, 4, 1000);
    // Starts as a failure so that only a wait that returned MCU_OK passes; join makes the thread's
    // write visible before it is read.
    MCU_RETVAL first = MCU_NOT_OK;
    std::thread waiter([&] { first = m_bus->SMWait(0, 5000); });
    EXPECT_EQ(m_bus->SMWait(3, 5000), MCU_OK);
    waiter.join();
    EXPECT_EQ(first, MCU_OK);
}

TEST_F(SimTest, MissingCompletionTimesOutAndTheMotorMovesAgain) {
    boardsim::MotorFaults faults;
    faults.noCompletion = true;
    m_board->setMotorFaults(2, faults);
    move(2, 4, 100);
    EXPECT_EQ(m_bus->SMWait(2, 1000), MCU_LB_WAIT_TIMEOUT);
    move(2, 5, 0);
    EXPECT_EQ(m_bus->SMWait(2, 5000), MCU_OK);
}

TEST_F(SimTest, OdMeasurementWithDeviation) {
    m_board->setOdDeviationOnce(5);
    ASSERT_EQ(m_bus->SetDOActive(10, 1), MCU_OK);
    char status = 0;
    EXPECT_EQ(m_bus->ODWait(5000, status), MCU_LB_OD_CALIB_DEVIATION);
    EXPECT_EQ(status, 5);
    ASSERT_EQ(m_bus->SetDOActive(10, 0), MCU_OK);
    ASSERT_EQ(m_bus->SetDOActive(9, 1), MCU_OK);
    // status still holds 5 from the first measurement, so the 0 expected below proves that this
    // wait wrote it.
    EXPECT_EQ(m_bus->ODWait(5000, status), MCU_OK);
    EXPECT_EQ(status, 0);
}

TEST_F(SimTest, SpuriousInterruptReadsEverySlaveAndTheOdModuleAgain) {
    const size_t before = frameCount();
    m_board->spuriousInterrupt();
    std::vector<uint8_t> reads;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The reads follow the interrupt asynchronously, so the log is polled until seven have
    // appeared or five seconds are over.
    while (reads.size() < 7 && std::chrono::steady_clock::now() < deadline) {
        std::vector<DriverFrame> frames = driverFrames(*m_board);
        frames.erase(frames.begin(), frames.begin() + static_cast<long>(before));
        reads = statusReads(frames);
        std::this_thread::yield();
    }
    EXPECT_EQ(reads, (std::vector<uint8_t>{0x01, 0x18, 0x1C, 0x1D, 0x14, 0x15, 0x01}));
}

TEST_F(SimTest, WrongCountersEndIn75AndTheNextRequestReconnects) {
    unsigned char active = 0;
    m_board->injectWireFault(0x1D, boardsim::WireFault::WrongCounter, 3);
    EXPECT_EQ(m_bus->GetDIActive(7, &active), MCU_LB_SYNC);
    // Counted after the failed call, so its attempts are left out and exactly two frames remain:
    // the reconnect, then the request with its counters back at zero.
    const size_t before = frameCount();
    EXPECT_EQ(m_bus->GetDIActive(7, &active), MCU_OK);
    std::vector<DriverFrame> frames = driverFrames(*m_board);
    ASSERT_EQ(frames.size(), before + 2);
    EXPECT_EQ(frames[before].control, 0x93);
    EXPECT_EQ(frames[before + 1].control, 0x10);
}

TEST_F(SimTest, VersionTextNamesEverySlave) {
    char text[255];
    ASSERT_EQ(CVelmar::GetVersion(text, sizeof text), MCU_OK);
    // Slaves are numbered in start-up order, so slave 3 is address 0x1D and shows S11D.
    EXPECT_STREQ(text, "Velmar Version: 2.3.0.1\r\nLocalBus Slave Version: Slave 0:S101\r\nSlave 1:S118\r\n"
                       "Slave 2:S11C\r\nSlave 3:S11D\r\nSlave 4:S114\r\nSlave 5:S115\r\n");
}

TEST_F(SimTest, DeleteAllDriversThenAGetterStartsAgain) {
    CVelmar::DeleteAllDrivers();
    // The old pointer is dead after the deletion; null keeps TearDown from deleting again if the
    // next start fails.
    m_bus = nullptr;
    const size_t before = frameCount();
    m_bus = CVelmar::GetLocalBus();
    ASSERT_NE(m_bus, nullptr);
    std::vector<DriverFrame> frames = driverFrames(*m_board);
    // Guards the index below.
    ASSERT_GE(frames.size(), before + 6);
    EXPECT_EQ(frames[before].control, 0x13);
    move(1, 4, 500);
    EXPECT_EQ(m_bus->SMWait(1, 5000), MCU_OK);
}

} // namespace
