/*
 * Fixes the exact behaviour of the error texts: the stored table, the copy without newline and the
 * text made up for unknown codes. The flag of GetErrorText selects between the stored text and a
 * shortened copy in a buffer inside the handler. Later tests cover which codes count as known and
 * how long a returned pointer keeps its text.
 */
#include "ErrorHandler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// "stored" is expected with the flag true or left out, "copied" with false. The copy loses its
// newline and is cut to 49 characters, which leaves one place of the 50 for the terminator; codes
// 69 and 82 are the rows that get cut.
struct TextCase {
    int code;
    const char* stored;
    const char* copied;
};

// Rows whose texts are easy to get wrong: misspellings, missing newlines, the
// two texts longer than the buffer.
const TextCase kTextCases[] = {
    {0, "OK\n", "OK"},
    {1, "Not OK\n", "Not OK"},
    {5, "SM StepSize Out OfRange\n", "SM StepSize Out OfRange"},
    {23, "SM Desitination Out Of Range\n", "SM Desitination Out Of Range"},
    {24, "QE No Driver Assogned\n", "QE No Driver Assogned"},
    {30, "ADC Function Not Implemented", "ADC Function Not Implemented"},
    {46, "Ostrand ConfigFile Does Not Exist\n", "Ostrand ConfigFile Does Not Exist"},
    {61, "LocalBus DeviceID out of range\n", "LocalBus DeviceID out of range"},
    {69, "LocalBus The frame from CPU is erroneus (no GI or wrong length)\n",
     "LocalBus The frame from CPU is erroneus (no GI or"},
    {75, "LoclalBus Sync error", "LoclalBus Sync error"},
    {76, "LocalBus not connected", "LocalBus not connected"},
    {77, "LocalBus Wait Timeout", "LocalBus Wait Timeout"},
    {81, "Config File Handler, Local Buffer Too Small\n", "Config File Handler, Local Buffer Too Small"},
    {82, "LocalBus: Motor is busy. Another thread is already waiting\n",
     "LocalBus: Motor is busy. Another thread is alread"},
    {84, "LocalBus: OD module calibration deviation\n", "LocalBus: OD module calibration deviation"},
};

TEST(ErrorHandlerTest, TextsWithAndWithoutNewline) {
    ErrorHandler handler;
    for (const TextCase& c : kTextCases) {
        SCOPED_TRACE(c.code);
        const auto code = static_cast<MCU_RETVAL>(c.code);
        EXPECT_STREQ(handler.GetErrorText(code, true), c.stored);
        EXPECT_STREQ(handler.GetErrorText(code), c.stored);
        const char* copied = handler.GetErrorText(code, false);
        EXPECT_STREQ(copied, c.copied);
        EXPECT_LT(std::strlen(copied), handler.GetMaxErrorTextSize());
    }
}

TEST(ErrorHandlerTest, TableHoldsEveryCodeInOrderAndEndsWithEndRow) {
    // The row index must equal the code, so a row inserted or left out shifts all those after it
    // and fails here.
    const ErrorMsg* rows = ErrorHandler::m_errorMsg;
    for (int code = 0; code <= 84; ++code) {
        EXPECT_EQ(rows[code].code, code);
        // Stops the test on a null text, which strlen below could not take.
        ASSERT_NE(rows[code].text, nullptr);
        const size_t length = std::strlen(rows[code].text);
        const bool noNewline = code == 30 || code == 75 || code == 76 || code == 77;
        EXPECT_EQ(rows[code].text[length - 1] == '\n', !noNewline) << code;
    }
    // The end row carries a code of its own, 85, yet the tests below treat 85 as unknown.
    EXPECT_EQ(rows[85].code, 85);
    EXPECT_STREQ(rows[85].text, "\n");
}

TEST(ErrorHandlerTest, UnknownCodesAreFormattedWithEitherFlag) {
    ErrorHandler handler;
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, and the
    // list needs elements of one type. The newline stays in the made-up text even with the flag
    // false.
    for (int code : {85, 200, -1, -2147483647 - 1}) {
        const std::string expected = "No Error Text Defined for " + std::to_string(code) + "\n";
        EXPECT_EQ(handler.GetErrorText(static_cast<MCU_RETVAL>(code), true), expected);
        EXPECT_EQ(handler.GetErrorText(static_cast<MCU_RETVAL>(code), false), expected);
        EXPECT_EQ(handler.GetErrorText(static_cast<MCU_RETVAL>(code)), expected);
    }
}

TEST(ErrorHandlerTest, ExistErrorCodeOnlyForTableRows) {
    ErrorHandler handler;
    EXPECT_TRUE(handler.ExistErrorCode(MCU_OK));
    EXPECT_TRUE(handler.ExistErrorCode(MCU_LB_OD_CALIB_DEVIATION));
    EXPECT_FALSE(handler.ExistErrorCode(static_cast<MCU_RETVAL>(85)));
    EXPECT_FALSE(handler.ExistErrorCode(static_cast<MCU_RETVAL>(-1)));
    EXPECT_EQ(handler.GetMaxErrorTextSize(), 50);
}

TEST(ErrorHandlerTest, BufferBelongsToItsObject) {
    ErrorHandler first;
    const char* text = first.GetErrorText(MCU_LB_CRC, false);
    EXPECT_STREQ(text, "LocalBus CRC error");
    // Overwrites the buffer that "text" already points to, so a caller must use or copy a text
    // before the next such call on the same handler.
    first.GetErrorText(MCU_LB_SEND, false);
    EXPECT_STREQ(text, "LocalBus error during send to UART");

    // The copy and the other handler write to their own buffers, so "text" must stay unchanged
    // through both calls.
    ErrorHandler copy(first);
    ErrorHandler other;
    other.GetErrorText(MCU_OK, false);
    EXPECT_STREQ(text, "LocalBus error during send to UART");
    EXPECT_STREQ(copy.GetErrorText(static_cast<MCU_RETVAL>(300), false), "No Error Text Defined for 300\n");
    EXPECT_STREQ(text, "LocalBus error during send to UART");
}

} // namespace
