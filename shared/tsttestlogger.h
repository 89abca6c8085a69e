#pragma once
// Singleton writer of test protocols: "Test.log" (opened and emptied when the
// logger is built) and the appended command record "command.log". The
// system as delivered never creates one.
#include "oxf/OMString.h"

#include <cstdio>
#include <mutex>

class TstTestLogger {
public:
    // The registered logger (null after a failed "Assert" when none exists).
    static TstTestLogger* instance();

    TstTestLogger();
    ~TstTestLogger();
    TstTestLogger(const TstTestLogger&) = delete;
    TstTestLogger& operator=(const TstTestLogger&) = delete;

    // The text as one line of "Test.log", flushed.
    void log(const char* text);
    // The system time's text, ", " and the text as one line of "Test.log".
    void logWithTime(const char* text);
    // Appends text and ":" to the command record and the text as a line of
    // "command.log".
    void logCommand(const char* text);
    // Empties the command record and appends "<RESET>" to "command.log".
    void resetCommands();
    // True when the command record since the last reset equals expected.
    bool checkCommands(const char* expected);

    bool classInvariant() const;

private:
    void writeLine(const char* first, const char* second);
    static void appendCommandFile(const char* line);

    mutable std::mutex m_mutex;
    OMString m_commands;
    OMString m_fileName;
    FILE* m_pFile = nullptr;
    OMString m_unused;
};
