#include "cfgconfighandler.h"

#include "placontract.h"

#include <atomic>

namespace {
std::atomic<CfgConfigHandler*> m_pInstance{nullptr};
} // namespace

CfgConfigHandler* CfgConfigHandler::instance() {
    CfgConfigHandler* handler = m_pInstance.load();
    PLA_CHECK("Assert", handler != nullptr, "m_pInstance != 0");
    return handler;
}

CfgConfigHandler::CfgConfigHandler() {
    PLA_CHECK("Assert", m_pInstance.load() == nullptr, "m_pInstance == NULL");
    m_pInstance.store(this); // a second handler replaces the first
}

CfgConfigHandler::~CfgConfigHandler() {
    // Only this handler's own registration is cleared.
    CfgConfigHandler* self = this;
    m_pInstance.compare_exchange_strong(self, nullptr);
}
