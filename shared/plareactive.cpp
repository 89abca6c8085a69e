/*
 * Guards event dispatch: an exception leaving a handler becomes a failed check instead of reaching
 * the event loop, and a model event that nothing consumed is reported the same way. Both reports
 * carry a fixed source name and line instead of the real position. A process-wide counter records
 * each finished dispatch.
 */
#include "plareactive.h"

#include "placontract.h"
#include "plat/text.h"

#include <atomic>
#include <cstdint>

namespace {
// The source position the reports carry.
constexpr const char* kFile = "plareactive";
constexpr int kUnhandledLine = 45;
constexpr int kExceptionLine = 79;

std::atomic<uint64_t> g_handledEvents{0};

// Counts the handling on every way out.
struct HandledCount {
    // Being a destructor, it also counts a dispatch that ended in the catch block.
    ~HandledCount() { g_handledEvents.fetch_add(1, std::memory_order_relaxed); }
};
} // namespace

PLAReactive::PLAReactive() : OMReactive(nullptr) {}

PLAReactive::~PLAReactive() = default;

int PLAReactive::handleEvent(OMEvent* event) {
    HandledCount counted;
    try {
        return OMReactive::handleEvent(event);
    } catch (...) {
        PLAContract::check("Assert", 0, "0", kFile, kExceptionLine);
        return kInDestruction;
    }
}

void PLAReactive::eventNotConsumed(OMEvent* event) {
    if (event == nullptr) {
        return;
    }
    // The id is read as a signed 16-bit number, so 0xFFFF becomes -1 and is skipped below.
    const int id = static_cast<int16_t>(event->getId());
    if (id < 1) {
        return; // the framework's own events
    }
    const int state = getActiveState();
    const std::string text = state < 0
                                 ? plat::format("Unhandeled event, Id = %d\n", id)
                                 : plat::format("Unhandeled event, Id = %d, Active State = %d\n", id, state);
    PLAContract::check("Check expr", 0, text.c_str(), kFile, kUnhandledLine);
}

int PLAReactive::getActiveState() {
    return -1;
}

uint64_t PLAReactive::handledEventCount() {
    return g_handledEvents.load(std::memory_order_relaxed);
}
