/*
 * Checks the serial port wrapper against a pseudo-terminal, so no hardware is needed. The fixture
 * opens the master side for each test and keeps the slave's path, which the port under test then
 * opens directly or through an environment variable. Bytes written to the master arrive at the
 * port's read, and bytes the port writes come out of masterRead. Closing the master early stands
 * for a device that goes away. Loops that wait for data carry a deadline, so a lost byte fails a
 * test instead of hanging it.
 */
#include "plat/env.h"
#include "plat/serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

// A pseudo-terminal whose master side plays the device at the far end.
class PtyFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling
        // terminal. With O_NONBLOCK a read on the master can't hang once poll has returned.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        m_slavePath = ::ptsname(m_master);
        // A new pseudo-terminal starts in line mode, with echo and with special meanings for some
        // control bytes. Raw mode is set through the master before a test opens the slave, so the
        // bytes pass unchanged.
        termios tio{};
        ASSERT_EQ(::tcgetattr(m_master, &tio), 0);
        ::cfmakeraw(&tio);
        ASSERT_EQ(::tcsetattr(m_master, TCSANOW, &tio), 0);
    }
    void TearDown() override { closeMaster(); }

    void closeMaster() {
        // A test may close the master itself to hang up. The -1 makes the second call from
        // TearDown do nothing, so a descriptor number that has since been reused isn't closed.
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

    void masterWrite(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads exactly n bytes from the master side within a deadline.
    std::vector<uint8_t> masterRead(size_t n) {
        std::vector<uint8_t> out;
        auto deadline = Steady::now() + std::chrono::seconds(5);
        while (out.size() < n && Steady::now() < deadline) {
            // Polls in slices of 50 ms so that the deadline is looked at again while nothing
            // arrives. When it passes, the result is simply shorter than n, and the caller's
            // comparison fails.
            pollfd pfd{m_master, POLLIN, 0};
            if (::poll(&pfd, 1, 50) > 0) {
                uint8_t buf[512];
                // Asks for no more than is still missing, so surplus bytes stay queued for a later
                // read.
                ssize_t r = ::read(m_master, buf, std::min(sizeof buf, n - out.size()));
                if (r > 0) {
                    out.insert(out.end(), buf, buf + r);
                }
            }
        }
        return out;
    }

    int m_master = -1;
    std::string m_slavePath;
};

TEST(SerialDevicePath, MapsComNamesThroughTheEnvironment) {
    plat::setEnv("LUMENO_COM7", "/dev/null-port", 1);
    plat::unsetEnv("LUMENO_COM8");
    struct Case {
        const char* name;
        std::optional<std::string> path;
    } cases[] = {
        {"COM7:", "/dev/null-port"}, {"COM7", "/dev/null-port"}, {"com7:", "/dev/null-port"},
        {"COM8:", std::nullopt},     {"LPT1:", std::nullopt},    {"COM:", std::nullopt},
        {"COMx:", std::nullopt},     {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::serialDevicePath(c.name), c.path) << c.name;
    }
    plat::setEnv("LUMENO_COM8", "", 1);
    EXPECT_EQ(plat::serialDevicePath("COM8:"), std::nullopt);
}

TEST_F(PtyFixture, OpenByNameIsExclusive) {
    plat::setEnv("LUMENO_COM9", m_slavePath.c_str(), 1);
    plat::SerialPort first;
    ASSERT_TRUE(first.open("COM9:"));
    plat::SerialPort second;
    // The refusal must come from the first port still being open, since the same name opens once
    // that port is closed.
    EXPECT_FALSE(second.open("COM9:"));
    first.close();
    EXPECT_TRUE(second.open("COM9:"));
    plat::unsetEnv("LUMENO_COM9");
    // The second port is still open here, but the name no longer has a variable behind it either.
    plat::SerialPort third;
    EXPECT_FALSE(third.open("COM9:"));
}

TEST_F(PtyFixture, EveryByteValuePassesBothWaysUnchanged) {
    plat::SerialPort port;
    ASSERT_TRUE(port.openPath(m_slavePath));
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<uint8_t>(i);
    }
    // Towards the port.
    masterWrite(all);
    std::vector<uint8_t> got;
    auto deadline = Steady::now() + std::chrono::seconds(5);
    while (got.size() < all.size() && Steady::now() < deadline) {
        uint8_t buf[300];
        // One read may return only part of the 256 bytes, so the pieces are appended until the
        // count is reached. A result of 0 is a time-out and just leads to another round; a
        // negative one ends the test.
        long n = port.read(buf, sizeof buf, 100);
        ASSERT_GE(n, 0);
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(got, all);
    // Away from the port; nothing is echoed back.
    ASSERT_EQ(port.write(all.data(), all.size(), 300), 256);
    EXPECT_EQ(masterRead(256), all);
    // With echo on, the bytes just written would come back as input here. A result of 0 means the
    // 20 ms passed without any.
    uint8_t extra;
    EXPECT_EQ(port.read(&extra, 1, 20), 0);
}

TEST_F(PtyFixture, ReadWaitsForTheFirstByteOnlyUpToItsTimeout) {
    plat::SerialPort port;
    ASSERT_TRUE(port.openPath(m_slavePath));
    uint8_t buf[8];
    auto start = Steady::now();
    EXPECT_EQ(port.read(buf, sizeof buf, 100), 0);
    EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(100));

    masterWrite({0x11, 0x13, 0x7E});
    // Bytes that are already queued come back at once, without waiting out a
    // long time-out.
    auto deadline = Steady::now() + std::chrono::seconds(5);
    // The bytes can take a moment to cross from master to slave. Waiting for the count first makes
    // sure that the read below finds all three at once.
    while (port.inputCount() < 3 && Steady::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(port.inputCount(), 3);
    // The buffer holds 8 bytes and only 3 are queued. The read returns those 3 and does not wait
    // for the buffer to fill. 0x11 and 0x13 are XON and XOFF, which software flow control would
    // swallow.
    EXPECT_EQ(port.read(buf, sizeof buf, 60000), 3);
    EXPECT_EQ(buf[0], 0x11);
    EXPECT_EQ(buf[1], 0x13);
    EXPECT_EQ(buf[2], 0x7E);
    EXPECT_EQ(port.inputCount(), 0);
}

TEST_F(PtyFixture, HangUpIsAFailedRead) {
    plat::SerialPort port;
    ASSERT_TRUE(port.openPath(m_slavePath));
    closeMaster();
    uint8_t buf[4];
    // The long time-out shows that a hang-up ends the wait early. The result is -1, not the 0 of a
    // time-out, and it stays -1 on the next call.
    EXPECT_EQ(port.read(buf, sizeof buf, 60000), -1);
    EXPECT_EQ(port.read(buf, sizeof buf, 60000), -1);
}

TEST_F(PtyFixture, WriteIsBoundedWhenNobodyReads) {
    plat::SerialPort port;
    ASSERT_TRUE(port.openPath(m_slavePath));
    // 1 MiB is far more than a pseudo-terminal buffers, so with nobody reading the write can't
    // finish. It gives up after its time-out and reports how much was accepted, which may be 0.
    std::vector<uint8_t> big(1 << 20, 0x55);
    long n = port.write(big.data(), big.size(), 50);
    EXPECT_GE(n, 0);
    EXPECT_LT(n, static_cast<long>(big.size()));
}

TEST(SerialPortTest, ClosedPortFailsEveryCall) {
    plat::SerialPort port;
    uint8_t b = 0;
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.read(&b, 1, 10), -1);
    EXPECT_EQ(port.write(&b, 1, 10), -1);
    EXPECT_EQ(port.inputCount(), -1);
    EXPECT_FALSE(port.openPath("/nonexistent/tty"));
    plat::LineSettings odd;
    odd.baudRate = 12345;
    EXPECT_FALSE(port.configure(odd));
}

} // namespace
