#pragma once
// Texts of the controller result codes. Each user owns its ErrorHandler; a
// pointer into its buffer stays valid until the next call on the same object.
#include "MCU_RETVAL.h"

struct ErrorMsg {
    MCU_RETVAL code;
    const char* text;
};

class ErrorHandler {
public:
    // Size of the buffer that receives copied and formatted texts.
    static constexpr unsigned char kTextSize = 50;
    // Code of the end row of the table; not a code with a text.
    static constexpr int32_t kEndCode = 85;

    ErrorHandler();
    virtual ~ErrorHandler();
    ErrorHandler(const ErrorHandler&) = default;
    ErrorHandler& operator=(const ErrorHandler&) = default;

    // withNewline true: the stored text itself. False: a copy without its
    // trailing newline in the buffer (shortened to fit). A code without a row
    // gives "No Error Text Defined for <code>\n" in the buffer.
    const char* GetErrorText(MCU_RETVAL code, bool withNewline);
    const char* GetErrorText(MCU_RETVAL code);
    bool ExistErrorCode(MCU_RETVAL code) const;
    unsigned char GetMaxErrorTextSize() const;

    // The 85 rows in code order, then the end row {85, "\n"}.
    static const ErrorMsg* const m_errorMsg;

private:
    const ErrorMsg* findRow(MCU_RETVAL code) const;

    char m_text[kTextSize];
};
