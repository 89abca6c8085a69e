#pragma once
// Contract checks. A failed check never stops the caller: it is shown in a
// modal message box (display on, the default) or collected in the failed-check
// list (display off); it is always written to the debug sink and to the
// failure sink (log channel 0 once the device library attaches it).
//
// Call sites use the macros; each evaluates to true when the condition held,
// so an operation that must not go on after a failed pointer check can return
// its failure value:  if (!PLA_REQUIRE(pCaller != NULL)) return nullptr;
#include "oxf/OMList.h"
#include "oxf/OMString.h"

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class PLAContract {
public:
    // The one reporting routine. Returns the condition when it holds, else the
    // message box's result (display on) or 0 (display off).
    static int check(const char* kind, int condition, const char* expression, const char* file, int line);

    // check() plus the answer whether the condition held.
    static bool verify(const char* kind, int condition, const char* expression, const char* file, int line) {
        return check(kind, condition, expression, file, line), condition != 0;
    }

    // Empties list, moves every collected expression into it (oldest first)
    // and empties the failed-check list.
    static void getFailedChecks(OMList<OMString>& list);
    static void getFailedChecks(std::vector<std::string>& list);

    static void setMessageBoxMode(int mode);
    static int getMessageBoxMode();

    // Receives every failed check (kind, expression, file, line). One sink;
    // an empty function detaches it.
    using FailureSink = std::function<void(std::string_view kind, std::string_view expression,
                                           std::string_view file, int line)>;
    static void setFailureSink(FailureSink sink);

    // The box text for a failure: "file: %s, line: %d, check: %s\n", cut to
    // fit 500 characters including the terminator.
    static std::string formatMessage(const char* file, int line, const char* expression);

    // Condition value of any testable expression: ints keep their value,
    // pointers and wider integers become 1 or 0.
    template <typename T>
    static constexpr int condition(const T& value) {
        if constexpr (std::is_same_v<T, int>) {
            return value;
        } else if constexpr (std::is_integral_v<T> && sizeof(T) < sizeof(int)) {
            return static_cast<int>(value);
        } else {
            return value ? 1 : 0;
        }
    }

    static constexpr int kBufferSize = 504;
    static constexpr int kMaxChars = 500; // including the terminator
};

#define PLA_CONTRACT_(kind, cond, text)                                                                      \
    PLAContract::verify(kind, PLAContract::condition(cond), text, __FILE__, __LINE__)

#define PLA_INVARIANT(cond) PLA_CONTRACT_("Invariant", (cond), #cond)
#define PLA_REQUIRE(cond) PLA_CONTRACT_("Require", (cond), #cond)
#define PLA_ENSURE(cond) PLA_CONTRACT_("Ensure", (cond), #cond)
#define PLA_ASSERT(cond) PLA_CONTRACT_("Assert", (cond), #cond)
// Any kind with an explicit expression text.
#define PLA_CHECK(kind, cond, text) PLA_CONTRACT_(kind, (cond), (text))
// A condition reported with a free text instead of its expression.
#define PLA_CHECK_EXPR(cond, text) PLA_CONTRACT_("Check expr", (cond), (text))
