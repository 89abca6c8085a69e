/*
 * Tests how printer names map to device paths and how a port opens, writes and reports errors,
 * without real hardware. A pseudo-terminal stands in for a printer whose output can be read back,
 * and a FIFO for a device that nobody serves. The names are looked up in LUMENO_ variables, which
 * the tests set and clear themselves. Each failed call is followed by a look at lastError(), which
 * holds an errno value.
 */
#include "plat/env.h"
#include "plat/printer_port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(PrinterDevicePath, MapsLptAndComNamesThroughTheEnvironment) {
    plat::setEnv("LUMENO_LPT1", "/dev/usb/lp-test", 1);
    plat::setEnv("LUMENO_COM4", "/dev/pts/test", 1);
    plat::unsetEnv("LUMENO_LPT2");
    // Case and the final colon do not matter, so "lpt1" and "LPT1:" give the same path. A missing
    // number, extra characters, another device name or an unset variable give no path.
    struct Case {
        const char* name;
        std::optional<std::string> path;
    } cases[] = {
        {"LPT1:", "/dev/usb/lp-test"}, {"lpt1", "/dev/usb/lp-test"}, {"COM4:", "/dev/pts/test"},
        {"LPT2:", std::nullopt},       {"LPT:", std::nullopt},       {"LPT1x", std::nullopt},
        {"PRN:", std::nullopt},        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::printerDevicePath(c.name), c.path) << c.name;
    }
    plat::unsetEnv("LUMENO_LPT1");
    plat::unsetEnv("LUMENO_COM4");
}

// The far end of a pseudo-terminal plays the printer.
class PrinterPty : public ::testing::Test {
protected:
    void SetUp() override {
        // Not a controlling terminal, so the test process gets no signals from it, and
        // non-blocking, so reads rely on poll for waiting.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        // Copied at once, because ptsname returns a static buffer that a later call overwrites.
        m_slavePath = ::ptsname(m_master);
        // A fresh terminal translates LF to CR LF on output: the port must not.
        termios tio{};
        ASSERT_EQ(::tcgetattr(m_master, &tio), 0);
        ::cfmakeraw(&tio);
        ASSERT_EQ(::tcsetattr(m_master, TCSANOW, &tio), 0);
    }
    void TearDown() override {
        if (m_master >= 0) {
            ::close(m_master);
        }
    }
    // Collects until at least n bytes are there, since one write may arrive in pieces. It gives up
    // after 5 seconds of silence or on an error and returns what it has. It may also return more
    // than n, so extra bytes show up in the caller's comparison.
    std::vector<uint8_t> masterRead(size_t n) {
        std::vector<uint8_t> out;
        while (out.size() < n) {
            pollfd pfd{m_master, POLLIN, 0};
            if (::poll(&pfd, 1, 5000) <= 0) {
                break;
            }
            uint8_t buf[64];
            ssize_t r = ::read(m_master, buf, sizeof buf);
            if (r <= 0) {
                break;
            }
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }

    int m_master = -1;
    std::string m_slavePath;
};

TEST_F(PrinterPty, WritesRawAndHoldsThePortExclusively) {
    plat::setEnv("LUMENO_LPT3", m_slavePath.c_str(), 1);
    plat::PrinterPort port;
    ASSERT_TRUE(port.open("LPT3:"));
    plat::PrinterPort other;
    EXPECT_FALSE(other.open("LPT3:"));
    // The second open fails at once and does not wait for the first port to be released.
    EXPECT_EQ(other.lastError(), EWOULDBLOCK);

    // Holds control bytes that a terminal in its default mode would change or act on, so an exact
    // match shows that the port is raw.
    const std::vector<uint8_t> job = {0x1B, 0x45, 'A', 0x0A, 0x0D, 0x11, 0x13, 0x0C};
    EXPECT_EQ(port.write(job.data(), job.size(), 1000), static_cast<long>(job.size()));
    EXPECT_EQ(masterRead(job.size()), job);

    port.close();
    // The same object that was refused can open the port once the holder has closed it.
    EXPECT_TRUE(other.open("LPT3:"));
    plat::unsetEnv("LUMENO_LPT3");
}

TEST_F(PrinterPty, APrinterThatGoesAwayFailsTheWrite) {
    plat::PrinterPort port;
    ASSERT_TRUE(port.openPath(m_slavePath));
    ::close(m_master);
    // Keeps TearDown from closing the descriptor again, when its number may already belong to
    // something else.
    m_master = -1;
    const uint8_t ff = 0x0C;
    EXPECT_EQ(port.write(&ff, 1, 1000), -1);
    EXPECT_NE(port.lastError(), 0);
}

TEST(PrinterPort, OpenFailsAtOnceWithoutAPrinter) {
    std::string dir = (std::filesystem::temp_directory_path() / "lpt-XXXXXX").string();
    // Replaces the X characters in the string itself, so dir holds the real name afterwards.
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string fifo = dir + "/lp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    plat::PrinterPort port;
    EXPECT_FALSE(port.openPath(fifo)); // nobody reads: no hang
    // The system gives ENXIO for a non-blocking, write-only open of a FIFO without a reader.
    EXPECT_EQ(port.lastError(), ENXIO);
    // Non-blocking, as the open would otherwise wait for a writer that only the next step brings.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(port.openPath(fifo));
    const uint8_t bytes[] = {0x1B, 0x45};
    EXPECT_EQ(port.write(bytes, sizeof bytes, 1000), 2);
    ::close(reader);
    port.close();

    EXPECT_FALSE(port.openPath(dir + "/missing"));
    EXPECT_EQ(port.lastError(), ENOENT);
    plat::unsetEnv("LUMENO_LPT9");
    EXPECT_FALSE(port.open("LPT9:"));
    // The failed open leaves no descriptor, so the write returns -1 with EBADF and does not use
    // the port closed earlier.
    EXPECT_EQ(port.write(bytes, 1, 10), -1);
    EXPECT_EQ(port.lastError(), EBADF);
    std::filesystem::remove_all(dir);
}

} // namespace
