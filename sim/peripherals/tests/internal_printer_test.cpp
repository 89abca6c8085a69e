// The built-in printer's command set on its port: set-up messages, the paper
// model and the status bytes it sends.
#include "device_test_support.h"
#include "internal_printer.h"

#include "plat/serial.h"

namespace periphsim {
namespace {

using test::bytes;
using test::waitFor;

// Copies by length and not up to a NUL, so the \x00 parameters in the cases' s literals reach the
// printer.
std::vector<uint8_t> text(const std::string& t) {
    return std::vector<uint8_t>(t.begin(), t.end());
}

// In order: character spacing 4, font 1, line spacing 10, print density 140 (8C) and DC2 e with 1.
// The text is also compared with hexText's output, so its upper case and single blanks matter.
const std::string kDefaultSetUp = "1B 20 04 12 46 01 1B 41 0A 12 7E 8C 12 65 01";

class InternalPrinterPort : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(printer.start(dir.path(), &error)) << error;
        ASSERT_TRUE(module.openPath(printer.portPath()));
    }
    // The module lets go of its side before the printer stops.
    void TearDown() override {
        module.close();
        printer.stop();
    }

    // Sends the bytes as the module and waits until the printer has them all.
    void send(const std::vector<uint8_t>& b) {
        ASSERT_EQ(module.write(b.data(), b.size(), 5000), static_cast<long>(b.size()));
        sent += b.size();
        ASSERT_TRUE(test::received(printer, sent));
    }

    test::RunFolder dir;
    InternalPrinter printer;
    plat::SerialPort module;
    // Must equal the total the printer's port has recorded. The clear command empties that record,
    // so a test that runs it sets this back to 0; otherwise the next send would wait until its
    // timeout.
    std::size_t sent = 0;
};

// Widths follow from the 832 dots: font 1 with spacing 4 takes 16 dots, so 52 characters fit.
// Double width takes 2 * 12 + 4 = 28, so 29 fit (812 dots) and a thirtieth would need 840. The
// 8-dot font without spacing gives 832 / 8 = 104.
TEST_F(InternalPrinterPort, PrintsLinesWithTheirDoubleWidthSpans) {
    using namespace std::string_literals;
    using Spans = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        // Literals are split after an escape when the next character is a hex digit: "\x01" "BC"
        // would otherwise be read as one longer escape.
        std::string input;
        std::vector<std::string> lines;
        // Each span is a start column and a count: {1, 2} marks "BC" in "ABCD".
        std::vector<Spans> wide; // per line; none when empty
    } cases[] = {
        {"record end gives a line and an empty one", "AB\n\r\n\r", {"AB", ""}, {}},
        {"each lone CR feeds a line", "\r\r\r", {"", "", ""}, {}},
        {"double width on and off", "A\x1BW\x01" "BC\x1BW\x00" "D\n"s, {"ABCD"}, {{{1, 2}}}},
        {"52 characters fill the 832 dots", std::string(53, 'x') + "\n", {std::string(52, 'x'), "x"}, {}},
        {"double width counts twice the font plus the spacing",
         "\x1BW\x01" + std::string(30, 'w') + "\n",
         {std::string(29, 'w'), "w"},
         {{{0, 29}}, {{0, 1}}}},
        {"the 8-dot font without spacing takes 104",
         "\x1B \x00\x12" "F\x00"s + std::string(105, 'n') + "\n",
         {std::string(104, 'n'), "n"},
         {}},
    };
    for (const Case& c : cases) {
        // Each case from a blank paper and the printer's own settings.
        for (Command& command : printer.commands()) {
            if (command.noun == "clear") {
                command.run({});
            }
        }
        sent = 0;
        // The printer is shared by all cases, and a case may leave double width on or another font
        // and spacing set. This restores spacing 4 and font 1 and switches double width off.
        send(bytes("1B 20 04 12 46 01 1B 57 00"));
        send(text(c.input));
        const std::vector<PaperLine> paper = printer.paper();
        // Stops the test before the loop could index past c.lines.
        ASSERT_EQ(paper.size(), c.lines.size()) << c.name;
        for (std::size_t i = 0; i < paper.size(); ++i) {
            EXPECT_EQ(paper[i].text, c.lines[i]) << c.name;
            EXPECT_EQ(paper[i].wide, i < c.wide.size() ? c.wide[i] : Spans{}) << c.name << " line " << i;
        }
        EXPECT_TRUE(printer.errors().empty()) << c.name;
    }
}

TEST_F(InternalPrinterPort, ChecksEachSetUpMessage) {
    send(bytes(kDefaultSetUp));
    // Printed text ends the set-up message before it, so the next command starts a new one.
    send(text("A\n"));
    send(bytes("1B 20 80 12 46 02 1B 41 FF 12 7E 32 12 65 00"));
    send(text("B\n"));
    send(bytes("1B 20 00 1B 20 05"));
    const std::vector<PrinterSetUp> setUps = printer.setUps();
    ASSERT_EQ(setUps.size(), 4u);

    EXPECT_EQ(hexText(setUps[0].bytes), kDefaultSetUp);
    EXPECT_EQ(setUps[0].characterSpacing, 4);
    EXPECT_EQ(setUps[0].fontSize, 1);
    EXPECT_EQ(setUps[0].lineSpacing, 10);
    EXPECT_EQ(setUps[0].printDensity, 140);
    EXPECT_EQ(setUps[0].mode, 1);
    EXPECT_TRUE(setUps[0].errors.empty());

    // Line spacing FF draws no error, so the four errors come from the other four commands: 80 is
    // 128, 02 is no font, 32 is 50, and DC2 e got 0.
    EXPECT_EQ(setUps[1].errors,
              (std::vector<std::string>{"character spacing 128 outside 0 to 127", "font 2 is neither 0 nor 1",
                                        "print density 50 outside 60 to 140", "DC2 e takes 1, not 0"}));
    // A repeated command begins the next message.
    EXPECT_EQ(setUps[2].errors, std::vector<std::string>{"missing font, line spacing, print density, DC2 e"});
    EXPECT_EQ(setUps[3].characterSpacing, 5);

    send(bytes("1B 58 07 41"));
    // Only these two errors appear here: the faults of the set-up messages above stay with their
    // messages, and the 41 at the end is plain text.
    EXPECT_EQ(printer.errors(), (std::vector<std::string>{"unknown command ESC X", "unexpected byte 0x07"}));
}

TEST_F(InternalPrinterPort, ClearForgetsASetUpStillOpen) {
    send(bytes(kDefaultSetUp)); // nothing after it yet: the message is still open
    for (Command& command : printer.commands()) {
        if (command.noun == "clear") {
            EXPECT_EQ(command.run({}), "OK");
        }
    }
    sent = 0;
    // Had clear kept the open message, this text would end it and it would be listed ahead of the
    // one sent next.
    send(text("A\n"));
    send(bytes("1B 20 02"));
    EXPECT_EQ(printer.paper().size(), 1u);
    const std::vector<PrinterSetUp> setUps = printer.setUps();
    ASSERT_EQ(setUps.size(), 1u);
    EXPECT_EQ(hexText(setUps[0].bytes), "1B 20 02");
    EXPECT_TRUE(printer.errors().empty());
}

TEST_F(InternalPrinterPort, SendsStatusBytesTogether) {
    // The zero in the middle shows that the bytes go by count and are not cut at a NUL.
    ASSERT_TRUE(printer.sendStatus(bytes("81 00 81")));
    std::vector<uint8_t> got;
    ASSERT_TRUE(waitFor([&] {
        uint8_t b[8];
        long n = module.read(b, sizeof b, 10);
        if (n > 0) {
            got.insert(got.end(), b, b + n);
        }
        return got.size() >= 3;
    }));
    EXPECT_EQ(got, bytes("81 00 81"));

    printer.port().unplug();
    uint8_t b = 0;
    EXPECT_EQ(module.read(&b, 1, 1000), -1); // a pulled cable
    // Without a cable, sending reports failure.
    EXPECT_FALSE(printer.sendStatus(bytes("00")));
}

} // namespace
} // namespace periphsim
