/*
 * Writes test output to two files and keeps the commands in memory for comparison. The constructor
 * registers the object in an atomic pointer, which instance() reads and the destructor clears.
 * Plain lines go through writeLine to a stream that stays open; commands extend m_commands and
 * reopen their own file each time. One mutex per logger covers both paths.
 */
#include "tsttestlogger.h"

#include "placontract.h"
#include "systime.h"

#include "plat/paths.h"

#include <atomic>

namespace {
std::atomic<TstTestLogger*> m_pInstance{nullptr};

// Passing null to a %s conversion is undefined, so null text is turned into an empty one first.
const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}
} // namespace

TstTestLogger* TstTestLogger::instance() {
    TstTestLogger* logger = m_pInstance.load();
    PLA_CHECK("Assert", logger != nullptr, "m_pInstance != 0");
    return logger;
}

TstTestLogger::TstTestLogger() : m_fileName("Test.log") {
    PLA_CHECK("Assert", m_pInstance.load() == nullptr, "m_pInstance == NULL");
    m_pInstance.store(this);
    m_pFile = plat::openFile(m_fileName.getBuffer(), "w");
    // A failed open is reported but the object stays usable: writeLine then drops its lines, and
    // the command record still works.
    PLA_CHECK_EXPR(m_pFile != nullptr, "Couldn't open log file");
    PLA_INVARIANT(classInvariant());
}

TstTestLogger::~TstTestLogger() {
    TstTestLogger* self = this;
    // Clears the pointer only if it still names this logger. A failed exchange overwrites its
    // first argument, hence the local variable.
    m_pInstance.compare_exchange_strong(self, nullptr);
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
    }
}

bool TstTestLogger::classInvariant() const {
    const bool named = PLA_ASSERT(!m_fileName.isEmpty());
    // Evaluated before the two results are joined, so an empty name does not hide a closed file.
    const bool open = PLA_ASSERT(m_pFile != 0);
    return named && open;
}

void TstTestLogger::writeLine(const char* first, const char* second) {
    std::lock_guard lock(m_mutex);
    if (m_pFile == nullptr) {
        return; // reported when the open failed
    }
    // Null means no time column; an empty text still gets its comma.
    if (first != nullptr) {
        std::fprintf(m_pFile, "%s, %s\n", first, orEmpty(second));
    } else {
        std::fprintf(m_pFile, "%s\n", orEmpty(second));
    }
    // Flushed per line, so the file can be read while the logger is still open.
    std::fflush(m_pFile);
}

void TstTestLogger::log(const char* text) {
    writeLine(nullptr, text);
}

void TstTestLogger::logWithTime(const char* text) {
    OMString time;
    if (SysTime* clock = SysTime::instance()) {
        time = clock->getTimeString();
    }
    writeLine(time.getBuffer() != nullptr ? time.getBuffer() : "", text);
}

// The callers hold m_mutex around this call, which keeps the file in the same order as the record.
void TstTestLogger::appendCommandFile(const char* line) {
    FILE* file = plat::openFile("command.log", "a");
    if (file == nullptr) {
        return; // only the record is extended
    }
    std::fprintf(file, "%s\n", line);
    std::fclose(file);
}

void TstTestLogger::logCommand(const char* text) {
    std::lock_guard lock(m_mutex);
    m_commands += orEmpty(text);
    m_commands += ":";
    appendCommandFile(orEmpty(text));
}

void TstTestLogger::resetCommands() {
    std::lock_guard lock(m_mutex);
    m_commands = "";
    appendCommandFile("<RESET>");
}

bool TstTestLogger::checkCommands(const char* expected) {
    std::lock_guard lock(m_mutex);
    return m_commands == orEmpty(expected);
}
