#include "LumLogHolder.h"

std::atomic<LumLogHolder*> LumLogHolder::m_pInstancePtr{nullptr};

void LumLogHolder::createInstance() {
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
