#pragma once
// The one holder of the system's log channels, handed out by number.
#include "LumLog.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class LumLogHolder {
public:
    // Creates the holder (without channels) and makes it the instance; an
    // earlier holder and its channels are destroyed.
    static void createInstance();
    static LumLogHolder* instance();
    ~LumLogHolder();
    LumLogHolder(const LumLogHolder&) = delete;
    LumLogHolder& operator=(const LumLogHolder&) = delete;

    // Creates count new channels, replacing any earlier ones.
    void createLogs(int count);
    // The channel with that number, null outside 0 .. count - 1.
    LumLog* getLog(int number);

    // The instance's channel, null when there is no holder or no such channel.
    static LumLog* channelLog(int number);

    // Writes a failed contract check as an error entry on channel 0:
    // "<kind> failed. file: <file>, line: <line>, check: <expression>".
    // The instrument program attaches it as the framework's failure sink.
    static void logFailedCheck(std::string_view kind, std::string_view expression, std::string_view file,
                               int line);

protected:
    LumLogHolder() = default;

private:
    std::vector<std::unique_ptr<LumLog>> m_logs;
    static std::atomic<LumLogHolder*> m_pInstancePtr;
};
