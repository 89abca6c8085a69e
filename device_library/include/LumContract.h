#pragma once
// Contract checks of the device library. A failed check is written to log
// channel 0 and shown in the platform's message box (returning at once when
// headless); it never stops the caller.
//
// The macros evaluate to true when the condition held, so an operation that
// must not go on after a failed check can return its failure value:
//     if (!LUM_REQUIRE(id < MAX_NO_ANALOG_INPUT)) return nullptr;
#include <string>

class LumContract {
public:
    // Returns the condition (non-zero) when it holds; else the message box's
    // result, or 0 with the message box mode off.
    static int check(const char* kind, bool condition, const char* expression, const char* file, int line);
    static bool verify(const char* kind, bool condition, const char* expression, const char* file, int line) {
        check(kind, condition, expression, file, line);
        return condition;
    }

    static void setMessageBoxMode(bool on);
    static bool getMessageBoxMode();

    // "file: %s, line: %d, check: %s\n", cut to 499 characters.
    static std::string formatMessage(const char* file, int line, const char* expression);

    static constexpr int kBufferSize = 504;
    static constexpr int kMaxChars = 500; // including the terminator
};

#define LUM_CONTRACT_(kind, cond, text)                                                                      \
    LumContract::verify(kind, static_cast<bool>(cond), text, __FILE__, __LINE__)
#define LUM_INVARIANT() LUM_CONTRACT_("Invariant", classInvariant(), "classInvariant()")
#define LUM_REQUIRE(cond) LUM_CONTRACT_("Require", (cond), #cond)
#define LUM_ENSURE(cond) LUM_CONTRACT_("Ensure", (cond), #cond)
#define LUM_ASSERT(cond) LUM_CONTRACT_("Assert", (cond), #cond)
