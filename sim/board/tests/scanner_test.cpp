// The barcode scanner under the plate: its set-up language, the labels it
// reads at the plate's angle, its fault knobs, and its place in the Board
// (the plate's real motion, the pseudo-terminal, the control language).
#include "scanner.h"
#include "test_support.h"

#include "plat/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace boardsim {
namespace {

// The reader's set-up message with its two frame markers.
Bytes setupMessage(uint8_t start, uint8_t stop) {
    // The message is 48 bytes long, so it fits with its end mark. The markers go in as two
    // upper-case hex digits, because the scanner refuses lower-case ones, and even a marker of 0
    // would put no zero byte in the text.
    char text[64];
    std::snprintf(text, sizeof(text), "\r$+$*\r$+CP0$-\r$+\rEA01%02X\rEA11%02X\rBK0\rAZ0\rAI11\r\r$-\r",
                  start, stop);
    return Bytes(text, text + std::strlen(text));
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes framed(const std::string& code, uint8_t start = 0x02, uint8_t stop = 0x03) {
    Bytes f(code.size() + 2);
    f.front() = start;
    std::copy(code.begin(), code.end(), f.begin() + 1);
    f.back() = stop;
    return f;
}

ScannerLabel code(const std::string& c) {
    return {ScannerLabel::Kind::Code, c};
}

constexpr const char* kLabelA = "AB12507325400042";
constexpr const char* kLabelB = "TST1912325400001";

// A scanner set up by the reader, with helpers to read at plate angles.
class ScannerRig : public ::testing::Test {
protected:
    void SetUp() override {
        feed(setupMessage(0x02, 0x03));
        ASSERT_TRUE(scanner.status().configured);
        scanner.takeOutput();
    }
    void feed(const Bytes& b, int64_t x = 0) { scanner.receive(b, now, x); }
    void start(int64_t x) { feed({scanner.config().readStart}, x); }
    void stop(int64_t x) { feed({scanner.config().readStop}, x); }
    // Items lie turn / 30 apart, 20480 steps for a turn of 614400. The result is not reduced to
    // one turn; the scanner does that itself.
    int64_t centre(unsigned item) const {
        return scanner.config().itemZeroAngle + static_cast<int64_t>(item) * (scanner.config().turn / 30);
    }
    // One reading: start at from, sweep to to, stop; what the scanner sent.
    Bytes read(int64_t from, int64_t to) {
        // The plate's position goes in with the start and stop characters too, so from == to is a
        // reading with the plate at rest. Output not yet taken would come back mixed with this
        // reading's.
        start(from);
        scanner.platePassed(from, to, now);
        stop(to);
        return scanner.takeOutput();
    }

    Scanner scanner;
    uint64_t now = 1000;
    const Bytes noRead = framed("?");
};

TEST(ScannerGeometry, StandardBeamFacesItemElevenAtHome) {
    // At home the plate stands at its home offset of 10000 steps.
    Scanner s;
    EXPECT_EQ(s.itemAt(10000), 11);
    EXPECT_EQ(s.itemAt(10000 + 20480), 12);
    EXPECT_EQ(s.itemAt(10000 + 19 * 20480), 0);
    // A whole turn back gives the same item: positions may be negative or lie beyond one turn.
    EXPECT_EQ(s.itemAt(10000 - 614400), 11);
    // The window reaches 2048 steps either side of a centre, edge included; one step more gives
    // -1, no item.
    EXPECT_EQ(s.itemAt(10000 + 2048), 11);
    EXPECT_EQ(s.itemAt(10000 + 2049), -1);
    EXPECT_EQ(s.itemAt(10000 + 10240), -1);
}

// The state expected of a new scanner after bytes. For the refused messages start and stop are the
// standard markers, which must still be in force.
struct SetupCase {
    const char* name;
    std::string bytes;
    bool configured;
    const char* error; // part of the first error, "" none
    uint8_t start, stop;
    const char* setup = nullptr; // the set-up record when not all of bytes
};

TEST(ScannerSetup, MessagesAreCheckedAgainstTheCommandRules) {
    auto msg = [](uint8_t a, uint8_t b) {
        Bytes m = setupMessage(a, b);
        return std::string(m.begin(), m.end());
    };
    // In the reset case EA0141 first makes the start marker 0x41 and "$*" brings back 0x02. The
    // record then begins at the empty line before "$+$*" and has lost what came earlier.
    const SetupCase cases[] = {
        {"reader message", msg(0x02, 0x03), true, "", 0x02, 0x03},
        {"other markers", msg(0x1B, 0xFF), true, "", 0x1B, 0xFF},
        {"lower-case hex", "$+\rEA01ff\r$-\r", false, "unknown command \"EA01ff\"", 0x02, 0x03},
        {"unknown command", "$+\rXY1\r$-\r", false, "unknown command \"XY1\"", 0x02, 0x03},
        {"setting without programming mode", "BK0\r", false, "outside programming mode", 0x02, 0x03},
        {"leave without enter", "$-\r", false, "\"$-\" outside", 0x02, 0x03},
        {"reset to defaults", "$+\rEA0141\r$-\r\r$+$*\r", true, "", 0x02, 0x03, "\r$+$*\r"},
        {"markers need both digits", "$+\rEA014\r$-\r", false, "unknown command \"EA014\"", 0x02, 0x03},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scanner s;
        Bytes b(c.bytes.begin(), c.bytes.end());
        s.receive(b, 0, 0);
        ScannerStatus st = s.status();
        EXPECT_EQ(st.configured, c.configured);
        EXPECT_EQ(st.setup, c.setup == nullptr ? b : text(c.setup));
        if (*c.error == '\0') {
            // The text after << is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(st.errors.empty()) << st.errors.front();
        } else {
            ASSERT_FALSE(st.errors.empty());
            EXPECT_NE(st.errors.front().find(c.error), std::string::npos) << st.errors.front();
        }
        EXPECT_EQ(st.startMarker, c.start);
        EXPECT_EQ(st.stopMarker, c.stop);
    }
    Scanner s;
    s.receive(setupMessage(0x02, 0x03), 0, 0);
    // A setting is filed under its command's first two letters with the rest as the value, "AI11"
    // as AI = 11. The marker commands show in startMarker and stopMarker instead.
    std::map<std::string, std::string> settings{{"AI", "11"}, {"AZ", "0"}, {"BK", "0"}, {"CP", "0"}};
    EXPECT_EQ(s.status().settings, settings);
}

TEST(ScannerSetup, ReadCharacterInsideProgrammingModeIsRefusedAndANewSetupStartsAfresh) {
    Scanner s;
    s.receive(text("$+\r"), 0, 0);
    s.receive(Bytes{s.config().readStart}, 0, 0);
    ASSERT_FALSE(s.status().errors.empty());
    EXPECT_FALSE(s.status().reading);
    EXPECT_NE(s.status().errors.back().find("programming mode"), std::string::npos);
    // The next command bytes begin a new set-up record.
    s.receive(setupMessage(0x05, 0x06), 0, 0);
    EXPECT_TRUE(s.status().configured);
    EXPECT_EQ(s.status().setup, setupMessage(0x05, 0x06));
    // So does a reset to the defaults, with the empty lines before it.
    Bytes bad = text("$+\rXY1\r$-\r");
    // Leaves an error and an unconfigured scanner behind, which the next message has to clear.
    s.receive(bad, 0, 0);
    EXPECT_FALSE(s.status().configured);
    s.receive(setupMessage(0x07, 0x08), 0, 0);
    EXPECT_TRUE(s.status().configured);
    EXPECT_TRUE(s.status().errors.empty());
    EXPECT_EQ(s.status().setup, setupMessage(0x07, 0x08));
    EXPECT_EQ(s.status().startMarker, 0x07);
}

TEST_F(ScannerRig, ALabelIsReadWhenItsCentrePassesTheBeam) {
    scanner.setLabel(11, code(kLabelA));
    scanner.setLabel(12, code(kLabelB));
    const int64_t c11 = centre(11), c12 = centre(12);
    struct Case {
        const char* name;
        int64_t from, to;
        Bytes expect;
    };
    // A sweep that ends at c11 - 2048 touches the window's edge and reads the label; one that ends
    // a step earlier, at c11 - 2049, gets the no-read.
    const Case cases[] = {
        {"standing on the centre", c11, c11, framed(kLabelA)},
        {"sweep across", c11 - 3000, c11 + 3000, framed(kLabelA)},
        {"sweep ending at the window's edge", c11 - 6000, c11 - 2048, framed(kLabelA)},
        {"standing between two items", c11 + 10240, c11 + 10240, noRead},
        {"sweep short of the window", c11 - 9000, c11 - 2049, noRead},
        {"sweep across two items", c11 - 3000, c12 + 3000,
         [&] {
             // One reading can send several codes: a frame for each, in the order the beam meets
             // them, with nothing between.
             Bytes b = framed(kLabelA);
             Bytes b2 = framed(kLabelB);
             b.insert(b.end(), b2.begin(), b2.end());
             return b;
         }()},
        {"one turn later", c11 + 614400, c11 + 614400, framed(kLabelA)},
        {"item without a label", centre(13), centre(13), noRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.from, c.to), c.expect);
    }
    EXPECT_EQ(scanner.status().readings, std::size(cases));
}

TEST_F(ScannerRig, NothingIsSentOutsideAReadingAndEachItemOncePerReading) {
    scanner.setLabel(11, code(kLabelA));
    scanner.platePassed(centre(10), centre(12), now);
    EXPECT_TRUE(scanner.takeOutput().empty());
    start(centre(11));
    // The item is under the beam at the start and in both sweeps, yet one frame comes out for the
    // whole reading.
    scanner.platePassed(centre(11), centre(11) + 4000, now);
    scanner.platePassed(centre(11) - 4000, centre(11), now);
    EXPECT_EQ(scanner.takeOutput(), framed(kLabelA));
    // A second start begins the reading afresh.
    start(centre(11));
    stop(centre(11));
    EXPECT_EQ(scanner.takeOutput(), framed(kLabelA));
    stop(centre(11)); // a stop without a reading sends nothing
    EXPECT_TRUE(scanner.takeOutput().empty());
}

TEST_F(ScannerRig, FramesCarryTheConfiguredMarkers) {
    feed(setupMessage(0x1B, 0x1D));
    scanner.setLabel(11, code(kLabelA));
    EXPECT_EQ(read(centre(11), centre(11)), framed(kLabelA, 0x1B, 0x1D));
    EXPECT_EQ(read(centre(12), centre(12)), framed("?", 0x1B, 0x1D));
}

TEST_F(ScannerRig, UnreadableLabelAndNoReadKnobGiveTheNoReadAnswer) {
    scanner.setLabel(11, {ScannerLabel::Kind::Unreadable, ""});
    EXPECT_EQ(read(centre(11), centre(11)), noRead);
    scanner.setLabel(11, code(kLabelA));
    // The knob counts readings down: the next two fail although the label is good, and the third
    // reads it.
    scanner.noRead(2);
    EXPECT_EQ(read(centre(11), centre(11)), noRead);
    EXPECT_EQ(read(centre(11), centre(11)), noRead);
    EXPECT_EQ(read(centre(11), centre(11)), framed(kLabelA));
    EXPECT_EQ(scanner.status().noReads, 3u);
}

TEST_F(ScannerRig, GarbledCodesHaveTheirLastCharacterReplaced) {
    scanner.setLabel(11, code(kLabelA));
    // Applies to one code: AB12507325400042 goes out as AB1250732540004#, of the same length, and
    // the next reading is right again.
    scanner.garble(1);
    std::string garbled = kLabelA;
    garbled.back() = '#';
    EXPECT_EQ(read(centre(11), centre(11)), framed(garbled));
    EXPECT_EQ(read(centre(11), centre(11)), framed(kLabelA));
}

TEST_F(ScannerRig, LateCodesGoOutWhenDueWithoutANoRead) {
    scanner.setLabel(11, code(kLabelA));
    // Holds back one code for 400 ms. Read at 1000, it falls due at 1400: advance(1399) still
    // sends nothing, advance(1400) sends it.
    scanner.lateRead(400, 1);
    EXPECT_TRUE(read(centre(11), centre(11)).empty()); // decoded: no no-read
    EXPECT_EQ(scanner.status().pendingLate, 1u);
    scanner.advance(now + 399);
    EXPECT_TRUE(scanner.takeOutput().empty());
    scanner.advance(now + 400);
    EXPECT_EQ(scanner.takeOutput(), framed(kLabelA));
    EXPECT_EQ(scanner.status().codesSent, 1u);
    EXPECT_EQ(read(centre(11), centre(11)), framed(kLabelA)); // one code only
    scanner.lateRead(400, 5);
    scanner.clearFaults();
    EXPECT_EQ(read(centre(11), centre(11)), framed(kLabelA));
}

TEST_F(ScannerRig, LogKeepsBothDirectionsWithTimes) {
    scanner.setLabel(11, code(kLabelA));
    // Differs from the time during SetUp, 1000, so the time stamp checked below must come from
    // this reading.
    now = 5000;
    read(centre(11), centre(11));
    // The newest three entries, oldest first: start character, code, stop character. The set-up
    // before them is left out.
    auto log = scanner.log(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].fromReader);
    EXPECT_EQ(log[0].bytes, Bytes{scanner.config().readStart});
    EXPECT_FALSE(log[1].fromReader);
    EXPECT_EQ(log[1].bytes, framed(kLabelA));
    EXPECT_EQ(log[1].timeMs, 5000u);
    EXPECT_EQ(log[2].bytes, Bytes{scanner.config().readStop});
}

// ---------------------------------------------------------------- in the Board

// Starts a relative plate move through the model, as the protocol engine does.
void movePlate(BoardModel& m, uint32_t steps, uint8_t dir, uint16_t speed) {
    m.writeMotorParam(dev::Plate, smp::Speed, speed);
    m.writeMotorParam(dev::Plate, smp::Ramp, 500);
    m.writeMotorParam(dev::Plate, smp::Direction, dir);
    m.writeMotorParam(dev::Plate, smp::Steps, steps);
    // The command comes last, so that speed, ramp, direction and steps are in place when it
    // arrives.
    m.writeMotorParam(dev::Plate, smp::Command, 4);
}

TEST(BoardScanner, ThePlatesMotionSweepsTheLabelsPastTheBeam) {
    test::ManualClock clock;
    Board board(test::quietOptions(clock));
    board.scannerInject(setupMessage(0x02, 0x03));
    const ScannerConfig sc = ScannerConfig::standard();
    const int64_t c19 = sc.itemZeroAngle + 19 * 20480;
    // 5000 steps before item 19's centre is outside its window, so the start character finds
    // nothing. Item 19 has no label and sends nothing in passing.
    board.withModel([&](BoardModel& m) { m.setAxisX(dev::Plate, c19 - 5000); });
    board.setScannerLabel(20, code(kLabelA));
    EXPECT_TRUE(board.scannerInject({sc.readStart}).empty());
    // 30000 steps at speed 100 (100000 steps/s): 300 ms.
    board.withModel([](BoardModel& m) { movePlate(m, 30000, 1, 100); });
    // 150 ms at 100000 steps/s is at most 15000 steps, up to c19 + 10000. Item 20's window begins
    // at c19 + 20480 - 2048 = c19 + 18432.
    clock.now += 150;
    board.advance();
    EXPECT_TRUE(board.scannerInject({}).empty()); // not yet at item 20's window
    clock.now += 200;
    board.advance();
    EXPECT_EQ(board.scannerInject({sc.readStop}), framed(kLabelA));
    // The move ends at c19 - 5000 + 30000 = c19 + 25000, which is 4520 past item 20's centre and
    // so outside its window.
    EXPECT_EQ(board.scannerItem(), -1);

    // Late codes come with the board's clock.
    board.scannerLateRead(1000, 1);
    // Goes back from 4520 beyond item 20's centre to 15960 before it, so the label passes the beam
    // again. At full speed the 20480 steps take about 205 ms.
    board.withModel([](BoardModel& m) { movePlate(m, 20480, 0, 100); });
    board.scannerInject({sc.readStart});
    clock.now += 300;
    board.advance();
    // The label was decoded but its code is not due yet: neither a code nor a no-read comes.
    EXPECT_TRUE(board.scannerInject({sc.readStop}).empty());
    clock.now += 1000;
    board.advance();
    EXPECT_EQ(board.scannerInject({}), framed(kLabelA));
}

TEST(BoardScanner, ControlLanguage) {
    test::ManualClock clock;
    Board board(test::quietOptions(clock));
    board.scannerInject(setupMessage(0x02, 0x03));
    struct Case {
        const char* line;
        const char* replyStart;
    };
    // The lines run in order on one board: scanner-labels lists the two labels accepted above it,
    // sorted by item, and nothing from the refused lines. Items run from 0 to 29, so 30 is
    // refused. The log reply starts with 1000, the manual clock's first value.
    const Case cases[] = {
        {"scanner-label 11 AB12507325400042", "OK"},
        {"scanner-label 3 unreadable", "OK"},
        {"scanner-label 30 X", "ERR"},
        {"scanner-label 4", "ERR"},
        {"scanner-labels", "3 unreadable\n11 AB12507325400042\nOK"},
        {"scanner-fault late 500 2", "OK"},
        {"scanner-fault late", "ERR"},
        {"scanner-fault noread", "OK"},
        {"scanner-fault garble 3", "OK"},
        {"scanner-fault none", "OK"},
        {"scanner-fault wobble", "ERR"},
        {"scanner", "configured=1 programming=0 reading=0 start-marker=0x02 stop-marker=0x03 readings=0"},
        {"scanner-log 2", "1000 > 0D 24 2B"},
        {"scanner-log 5000", "ERR"},
        {"scanner-bogus", "ERR"},
    };
    for (const auto& c : cases) {
        std::string reply = board.control(c.line);
        EXPECT_EQ(reply.rfind(c.replyStart, 0), 0u) << "'" << c.line << "' -> " << reply;
    }
    EXPECT_NE(board.control("scanner").find("settings AI=11 AZ=0 BK=0 CP=0\nsetup 0D 24 2B 24 2A 0D"),
              std::string::npos);
    EXPECT_NE(board.control("help").find("scanner-fault"), std::string::npos);
}

TEST(BoardScanner, ServesItsOwnPseudoTerminal) {
    plat::setTimeScaleForTest(100);
    BoardOptions o;
    o.irqWire = nullptr;
    Board board(o);
    std::string error;
    ASSERT_TRUE(board.start(&error)) << error;
    ASSERT_NE(board.scannerPtyPath(), board.ptyPath());
    int fd = ::open(board.scannerPtyPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // Raw mode is needed for the answer 02 3F 03: the usual line mode would hold it back until a
    // line end and take 03 as the interrupt character.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    ASSERT_EQ(board.scannerItem(), -1);
    board.setScannerLabel(17, code(kLabelB)); // the item nearest the beam
    Bytes msg = setupMessage(0x02, 0x03);
    // The start and stop characters follow in the same write, so the scanner has to finish the
    // set-up before it takes them as a reading.
    msg.push_back(ScannerConfig::standard().readStart);
    msg.push_back(ScannerConfig::standard().readStop);
    ASSERT_EQ(::write(fd, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
    // The plate stands off every item: the reading ends with a no-read.
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The frame may arrive in pieces, so reading goes on until its 3 bytes are there. The 100 ms
    // poll lets the deadline be checked when nothing comes.
    while (got.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            uint8_t buf[16];
            ssize_t n = ::read(fd, buf, sizeof(buf));
            if (n > 0) {
                got.insert(got.end(), buf, buf + n);
            }
        }
    }
    EXPECT_EQ(got, framed("?"));
    EXPECT_EQ(board.scannerStatus().setup, setupMessage(0x02, 0x03));
    ::close(fd);
    board.stop();
    plat::setTimeScaleForTest(0);
}

} // namespace
} // namespace boardsim
