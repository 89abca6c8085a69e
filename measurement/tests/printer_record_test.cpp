// The fixed-width column rule and the bound of a record to its line buffer.
#include "PriRecordComposer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

std::string text(const uint8_t* bytes, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

TEST(ColumnRule, CutsOrFillsEveryTextToItsColumn) {
    struct Case {
        const char* text;
        int width;
        const char* expected; // the column, followed by the next item "|"
    } cases[] = {
        {"ABCDEFG", 5, "ABCDE|"}, // longer: cut
        {"ABCDE", 5, "ABCDE|"},   // equal: fills it
        {"AB", 5, "AB   |"},      // shorter: spaces
        {"", 5, "     |"},        // empty: a blank column
        {"7", 3, "7  |"},         // run-list positions
        {"30", 3, "30 |"},
        {"123", 3, "123|"},
        {"ABC", 0, "|"}, // no column at all
        {"ABC", -4, "|"},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 32> buffer{};
        PriRecordComposer record(buffer.data(), buffer.size(), 0);
        record.column(c.text, c.width);
        record.prompt("|");
        EXPECT_EQ(text(buffer.data(), record.length()), c.expected) << c.text << " in " << c.width;
        EXPECT_FALSE(record.wasCut());
    }
}

TEST(ColumnRule, ARecordIsCutInsideItsBufferAndKeepsItsEnd) {
    // The record's buffer inside a larger one: the bytes after it must stay.
    std::array<uint8_t, 24> memory;
    memory.fill(0xEE);
    constexpr std::size_t kCapacity = 16;
    PriRecordComposer record(memory.data(), kCapacity, 4);
    record.prompt("Pat:");
    record.bytes({' '});
    record.column("PATIENT ID", 10); // meets the end of the room: cut to 7
    record.bytes({' '});              // no room left
    record.prompt("Res:");
    record.close({0x0A, 0x0D, 0x0A, 0x0D});

    EXPECT_TRUE(record.wasCut());
    ASSERT_EQ(record.length(), kCapacity);
    EXPECT_EQ(text(memory.data(), kCapacity), "Pat: PATIENT\n\r\n\r");
    for (std::size_t i = kCapacity; i < memory.size(); ++i) {
        EXPECT_EQ(memory[i], 0xEE) << "written past the buffer at " << i;
    }

    // A control sequence that meets the end of the room is left out whole.
    PriRecordComposer wide(memory.data(), kCapacity, 3);
    wide.prompt(std::string(11, 'P').c_str());
    wide.bytes({0x1B, 'W', 0x01});
    wide.column("POS", 4);
    wide.close({0x1B, 'W', 0x00});
    EXPECT_TRUE(wide.wasCut());
    EXPECT_EQ(text(memory.data(), wide.length()), std::string(11, 'P') + "PO\x1BW" + std::string(1, '\0'));

    // A prompt longer than the whole buffer.
    PriRecordComposer prompt(memory.data(), kCapacity, 2);
    prompt.prompt(std::string(40, 'P').c_str());
    prompt.close({0x0A, 0x0D});
    EXPECT_EQ(text(memory.data(), kCapacity), std::string(14, 'P') + "\n\r");
    EXPECT_EQ(memory[kCapacity], 0xEE);
}

// Every byte a text can hold: control bytes (below 0x20, and 0x7F) print as
// the placeholder, in columns and in prompts; every other byte as it is. The
// layout's own control sequences pass untouched.
TEST(ColumnRule, ControlBytesOfTextsPrintAsThePlaceholder) {
    std::string all;
    for (int b = 1; b < 256; ++b) { // a framework text ends at 0
        all.push_back(static_cast<char>(b));
    }
    std::string expected;
    for (unsigned char c : all) {
        expected.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
    }
    std::array<uint8_t, 600> buffer{};
    PriRecordComposer record(buffer.data(), buffer.size(), 2);
    record.column(all.c_str(), 255);
    record.bytes({0x1B, 'W', 0x01});
    record.prompt(all.c_str());
    record.close({0x0A, 0x0D});
    EXPECT_FALSE(record.wasCut());
    EXPECT_EQ(text(buffer.data(), record.length()), expected + "\x1BW\x01" + expected + "\n\r");
}

} // namespace
