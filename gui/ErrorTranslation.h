#pragma once
// Error number of the instrument to the number of its GUI text and to the
// message type (severity) it is shown with. Built on the stack for one
// report.
#include "oxf/OMString.h"

class ErrorTranslation {
public:
    // Text and severity of a number that is not in the tables.
    static constexpr int kUnknownText = 257;
    static constexpr int kUnknownSeverity = 2;

    ErrorTranslation();
    virtual ~ErrorTranslation();

    // True when the number is in the text table; textNumber is its text, or
    // 257.
    bool getMessageId(int errorNumber, int& textNumber) const;
    // True when the number is in the severity table; severity is its
    // severity, or 2.
    bool getSeverity(int errorNumber, int& severity) const;

private:
    OMString m_version;
};
