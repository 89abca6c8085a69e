/*
 * Keeps the log channels behind one shared holder and writes failed contract checks to channel 0.
 * createInstance and then createLogs must run before channelLog finds anything; until then it
 * returns null and failed checks are dropped.
 */
#include "LumLogHolder.h"

std::atomic<LumLogHolder*> LumLogHolder::m_pInstancePtr{nullptr};

void LumLogHolder::createInstance() {
    // The new holder is published before the old one is deleted, so the old destructor finds
    // another pointer and leaves it in place.
    LumLogHolder* old = m_pInstancePtr.exchange(new LumLogHolder());
    delete old;
}

LumLogHolder* LumLogHolder::instance() {
    return m_pInstancePtr.load();
}

LumLogHolder::~LumLogHolder() {
    LumLogHolder* self = this;
    m_pInstancePtr.compare_exchange_strong(self, nullptr);
}

void LumLogHolder::createLogs(int count) {
    std::vector<std::unique_ptr<LumLog>> logs;
    for (int i = 0; i < count; ++i) {
        logs.push_back(std::make_unique<LumLog>());
    }
    // Replaces the old channels, so pointers from earlier getLog calls become invalid.
    m_logs = std::move(logs);
}

LumLog* LumLogHolder::getLog(int number) {
    if (number < 0 || static_cast<size_t>(number) >= m_logs.size()) {
        return nullptr;
    }
    return m_logs[static_cast<size_t>(number)].get();
}

LumLog* LumLogHolder::channelLog(int number) {
    LumLogHolder* holder = instance();
    return holder != nullptr ? holder->getLog(number) : nullptr;
}

void LumLogHolder::logFailedCheck(std::string_view kind, std::string_view expression, std::string_view file,
                                  int line) {
    LumLog* log = channelLog(0);
    if (log == nullptr) {
        return;
    }
    // A string_view need not end in a null, so the text is copied before c_str is used.
    std::string fileText(file);
    size_t cut = fileText.find_last_of("\\/");
    std::string baseName = cut == std::string::npos ? fileText : fileText.substr(cut + 1);
    log->logErrorAt(fileText.c_str(), line, L"%S failed. file: %S, line: %d, check: %S",
                    std::string(kind).c_str(), baseName.c_str(), line, std::string(expression).c_str());
}
