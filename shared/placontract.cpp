/*
 * Turns a failed condition into reports without stopping the caller. The message goes to the debug
 * output first, then the raw parts go to the attached sink, and last the display mode decides
 * between a message box and the stored list. The list and the sink share one mutex-guarded state,
 * while the mode is a separate atomic. Fetching the list also empties it, so an entry is handed
 * out once.
 */
#include "placontract.h"

#include "plat/debug.h"
#include "plat/messagebox.h"
#include "plat/text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Never destroyed: checks may still fail in destructors of static objects.
struct ContractState {
    std::mutex mutex;
    std::vector<std::string> failed;
    PLAContract::FailureSink sink;
};

// The local static is built on first use, so checks that fail while other static objects are being
// constructed already find it.
ContractState& state() {
    static ContractState* s = new ContractState;
    return *s;
}

std::atomic<int> g_displayMode{1};

const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

} // namespace

std::string PLAContract::formatMessage(const char* file, int line, const char* expression) {
    std::string_view fileText = orEmpty(file);
    std::string_view exprText = orEmpty(expression);
    const std::string lineText = std::to_string(line);
    const std::string_view head = "file: ";
    const std::string_view mid1 = ", line: ";
    const std::string_view mid2 = ", check: ";
    const std::size_t fixed = head.size() + mid1.size() + lineText.size() + mid2.size() + 1;
    const std::size_t room = static_cast<std::size_t>(kMaxChars - 1) - fixed;

    std::string fileOut(fileText);
    std::string exprOut(exprText);
    if (fileText.size() + exprText.size() > room) {
        // The end of a path and the start of an expression say the most.
        const std::string_view ellipsis = "...";
        // The path gets half the room, or more if the expression leaves it. With a room of 473, a
        // path of 300 and an expression of 400 characters get 236 and 237, each including its
        // "...".
        std::size_t fileRoom = std::max(room / 2, room > exprText.size() ? room - exprText.size() : 0);
        // A path shorter than its share passes the rest on to the expression.
        fileRoom = std::min(fileRoom, fileText.size());
        const std::size_t exprRoom = room - fileRoom;
        if (fileText.size() > fileRoom) {
            fileOut = std::string(ellipsis) +
                      std::string(fileText.substr(fileText.size() - (fileRoom - ellipsis.size())));
        }
        if (exprText.size() > exprRoom) {
            exprOut = std::string(exprText.substr(0, exprRoom - ellipsis.size())) + std::string(ellipsis);
        }
    }
    std::string text;
    text.reserve(kBufferSize);
    text.append(head).append(fileOut).append(mid1).append(lineText).append(mid2).append(exprOut).append("\n");
    return text;
}

int PLAContract::check(const char* kind, int condition, const char* expression, const char* file, int line) {
    if (condition != 0) {
        return condition;
    }
    const std::string message = formatMessage(file, line, expression);
    plat::debugPrint("%s: %s", orEmpty(kind), message.c_str());

    ContractState& s = state();
    FailureSink sink;
    {
        // The sink is copied under the lock and called after its release, so a sink that itself
        // runs a check or replaces the sink does not deadlock on this mutex.
        std::lock_guard lock(s.mutex);
        sink = s.sink;
    }
    if (sink) {
        sink(orEmpty(kind), orEmpty(expression), orEmpty(file), line);
    }

    if (g_displayMode.load() != 0) {
        // Default caption, one OK button; blocks until answered.
        return plat::messageBox(plat::widen(message), {}, plat::kMbOk);
    }
    std::lock_guard lock(s.mutex);
    // Just the expression is kept; kind, file and line reach the debug output and the sink but not
    // the list.
    s.failed.emplace_back(orEmpty(expression));
    return 0;
}

void PLAContract::getFailedChecks(std::vector<std::string>& list) {
    list.clear();
    ContractState& s = state();
    std::lock_guard lock(s.mutex);
    // list was cleared above, so the swap also leaves the stored list empty.
    list.swap(s.failed);
}

void PLAContract::getFailedChecks(OMList<OMString>& list) {
    std::vector<std::string> taken;
    // Takes the entries out first, so the framework list is filled without holding the mutex.
    getFailedChecks(taken);
    list.removeAll();
    for (const std::string& entry : taken) {
        list.add(OMString(entry.c_str()));
    }
}

void PLAContract::setMessageBoxMode(int mode) {
    g_displayMode.store(mode);
}

int PLAContract::getMessageBoxMode() {
    return g_displayMode.load();
}

void PLAContract::setFailureSink(FailureSink sink) {
    ContractState& s = state();
    std::lock_guard lock(s.mutex);
    // A check that has already copied the previous sink may still call it after this returns.
    s.sink = std::move(sink);
}
