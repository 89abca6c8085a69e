/*
 * Checks how a barcode gets from single reader bytes to typed fields. BarBarcodeData collects the
 * characters between a start and a stop marker, and the feed helper drives it one byte at a time.
 * The text is then held by BarBarcode16, which accepts only a fixed 16-character layout and cuts
 * it into fields, or by BarBarcodeText, which takes any non-empty text. The cases share no state:
 * each builds its own objects.
 */
#include "barbarcode16.h"
#include "barbarcodedata.h"
#include "barbarcodetext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char kStart = 0x02;
constexpr char kStop = 0x03;
constexpr char kIllegal = '?';

// complete belongs to the last byte fed only, while valid and code come from getBarcode, which can
// succeed before a stop marker has arrived.
struct Fed {
    bool complete;
    bool valid;
    std::string code;
    int capacity;
};

// Feeds every byte; the result of the last addChar and the code taken then.
Fed feed(const std::string& bytes, char start = kStart, char stop = kStop) {
    BarBarcodeData data(start, stop, kIllegal);
    bool complete = false;
    for (char c : bytes) {
        complete = data.addChar(c);
    }
    // Filled beforehand so that the cases expecting "" prove that getBarcode empties the text even
    // when it returns false.
    OMString text("left over");
    const bool valid = data.getBarcode(text);
    return {complete, valid, text.getBuffer(), data.getCapacity()};
}

// Completion and validity are independent: an empty frame completes without a valid code, and
// "abc" without its stop marker is valid but not complete.
TEST(BarBarcodeData, Assembly) {
    const std::string s(1, kStart), e(1, kStop);
    struct Case {
        const char* what;
        std::string bytes;
        bool complete;
        bool valid;
        std::string code;
    } cases[] = {
        {"one character", s + "A" + e, true, true, "A"},
        {"the illegal-code marker alone", s + "?" + e, true, false, ""},
        {"the illegal-code marker among others", s + "?A" + e, true, true, "?A"},
        {"an empty frame", s + e, true, false, ""},
        {"a start marker restarts", s + "XY" + s + "abc" + e, true, true, "abc"},
        {"bytes before the first start are kept", "ab" + e, true, true, "ab"},
        {"not yet stopped", s + "abc", false, true, "abc"},
    };
    for (const Case& c : cases) {
        const Fed fed = feed(c.bytes);
        EXPECT_EQ(fed.complete, c.complete) << c.what;
        EXPECT_EQ(fed.valid, c.valid) << c.what;
        EXPECT_EQ(fed.code, c.code) << c.what;
    }
}

// The start marker has to be tested before the stop marker. Each '#' then begins a new frame and
// drops the 'A', so no frame ever completes and the length returns to 0.
TEST(BarBarcodeData, EqualMarkersAlwaysStart) {
    BarBarcodeData data('#', '#', kIllegal);
    EXPECT_FALSE(data.addChar('#'));
    EXPECT_FALSE(data.addChar('A'));
    EXPECT_FALSE(data.addChar('#')) << "a start, never a stop";
    EXPECT_EQ(data.getLength(), 0);
}

TEST(BarBarcodeData, LongCodesGrowTheBufferAndStayIntact) {
    // The lengths sit on both sides of the 20-character steps, where an error in growing the
    // buffer would show; 250 needs many steps in one code.
    for (int length : {19, 20, 21, 40, 41, 250}) {
        std::string code;
        for (int i = 0; i < length; ++i) {
            code += static_cast<char>('A' + i % 26);
        }
        const Fed fed = feed(std::string(1, kStart) + code + std::string(1, kStop));
        EXPECT_TRUE(fed.valid) << length;
        EXPECT_EQ(fed.code, code) << length;
        // Capacity is the length rounded up to a multiple of 20: 20 gives 39 / 20 * 20 = 20, so an
        // exactly full buffer does not grow, while 21 gives 40 and 250 gives 260.
        EXPECT_EQ(fed.capacity, (length + 19) / 20 * 20) << length;
    }
}

TEST(BarBarcodeData, MarkersAreTakenAsBytes) {
    // 0x1FF is the byte 0xFF.
    BarBarcodeData data(0x1FF, 0x10A, '?');
    EXPECT_FALSE(data.addChar('x'));
    // Where char is signed this is -1, not 255, so it matches the marker only if both are compared
    // as bytes.
    EXPECT_FALSE(data.addChar(static_cast<char>(0xFF)));
    EXPECT_FALSE(data.addChar('A'));
    // The newline is 0x0A, the low byte of 0x10A, and so ends the frame.
    EXPECT_TRUE(data.addChar('\n'));
    OMString text;
    EXPECT_TRUE(data.getBarcode(text));
    EXPECT_STREQ(text.getBuffer(), "A") << "x was discarded by the start";
}

// A valid code has exactly 16 characters, digits from position 4 to 15 and a month from 01 to 12
// at positions 5 and 6.
TEST(BarBarcode16, Validity) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"AB12507325400042", true},
        {"ABCD012345678901", true},   // month 12
        {"abc.501000000000", true},   // month 01; characters 0 to 3 are not examined
        {"AB1250732540004", false},   // 15 characters
        {"AB125073254000422", false}, // 17 characters
        {"", false},
        {"AB12X07325400042", false}, // a letter at 4
        {"AB12507325400A42", false}, // a letter at 13
        {"AB1250732540004Z", false}, // a letter at 15
        {"AB12 07325400042", false},
        {"AB12500325400042", false}, // month 00
        {"AB12513325400042", false}, // month 13
        {"AB12599325400042", false},
    };
    for (const Case& c : cases) {
        BarBarcode16 code{OMString(c.text)};
        EXPECT_EQ(code.isValueValid(), c.valid) << c.text;
        // A refused text is not kept: getValue gives an empty string, not the rejected input.
        EXPECT_STREQ(code.getValue().getBuffer(), c.valid ? c.text : "") << c.text;
    }
}

TEST(BarBarcode16, Fields) {
    // Splits as AB12, 5, 07, 3, 25, 40, 0042: test code, year digit, month, then the A, C and D
    // indexes in tenths, and the serial number without its leading zeros.
    const BarBarcode16 code{OMString("AB12507325400042")};
    EXPECT_STREQ(code.getTestCode().getBuffer(), "AB12");
    EXPECT_EQ(code.getExpiryYearDigit(), 5);
    EXPECT_EQ(code.getExpiryMonth(), 7);
    EXPECT_STREQ(code.getExpiryText().getBuffer(), "507");
    EXPECT_DOUBLE_EQ(code.getCalibratorAIndex(), 0.3);
    EXPECT_DOUBLE_EQ(code.getCalibratorCIndex(), 2.5);
    EXPECT_DOUBLE_EQ(code.getCalibratorDIndex(), 4.0);
    EXPECT_EQ(code.getSerialNumber(), 42);

    // The largest value of every numeric field, with the month at its limit of 12.
    const BarBarcode16 high{OMString("ZZZZ912999999999")};
    EXPECT_EQ(high.getExpiryYearDigit(), 9);
    EXPECT_EQ(high.getExpiryMonth(), 12);
    EXPECT_DOUBLE_EQ(high.getCalibratorAIndex(), 0.9);
    EXPECT_DOUBLE_EQ(high.getCalibratorCIndex(), 9.9);
    EXPECT_DOUBLE_EQ(high.getCalibratorDIndex(), 9.9);
    EXPECT_EQ(high.getSerialNumber(), 9999);
}

TEST(BarBarcode16, InvalidValuesGiveTheInvalidResults) {
    // A holder never given a value and one given month 13 must answer alike. Zero is a possible
    // year digit, index or serial number, so those report -1; month 00 is refused, which leaves 0
    // free to mean no month.
    for (const BarBarcode16& code : {BarBarcode16(), BarBarcode16(OMString("AB12513325400042"))}) {
        EXPECT_STREQ(code.getTestCode().getBuffer(), "");
        EXPECT_EQ(code.getExpiryYearDigit(), -1);
        EXPECT_EQ(code.getExpiryMonth(), 0);
        EXPECT_STREQ(code.getExpiryText().getBuffer(), "");
        EXPECT_DOUBLE_EQ(code.getCalibratorAIndex(), -1.0);
        EXPECT_DOUBLE_EQ(code.getCalibratorCIndex(), -1.0);
        EXPECT_DOUBLE_EQ(code.getCalibratorDIndex(), -1.0);
        EXPECT_EQ(code.getSerialNumber(), -1);
    }
}

TEST(BarBarcode16, SetValueKeepsTheLastValidCode) {
    BarBarcode16 holder;
    EXPECT_TRUE(holder.setValue("AB12507325400042"));
    // Only 14 characters, so it is refused, and the code set before must survive this and the
    // empty text below.
    EXPECT_FALSE(holder.setValue("AB125073254000"));
    EXPECT_FALSE(holder.setValue(""));
    EXPECT_STREQ(holder.getValue().getBuffer(), "AB12507325400042");
}

TEST(BarBarcodeText, AnyNonEmptyText) {
    EXPECT_FALSE(BarBarcodeText(OMString("")).isValueValid());
    EXPECT_STREQ(BarBarcodeText(OMString("")).getValue().getBuffer(), "");
    const BarBarcodeText text{OMString("x")};
    EXPECT_TRUE(text.isValueValid());
    EXPECT_STREQ(text.getValue().getBuffer(), "x");
}

} // namespace
