#include "PriInternalPrinter.h"

#include "placontract.h"

#include <atomic>

namespace {
std::atomic<PriInternalPrinter*> m_pInstance{nullptr};
} // namespace

PriInternalPrinter* PriInternalPrinter::instance() {
    PriInternalPrinter* printer = m_pInstance.load();
    PLA_CHECK("Require", printer != nullptr, "m_pInstance != 0");
    return printer;
}

PriInternalPrinter::PriInternalPrinter() {
    PLA_CHECK("Require", m_pInstance.load() == nullptr, "m_pInstance == NULL");
    m_pInstance.store(this);
}

PriInternalPrinter::~PriInternalPrinter() {
    PriInternalPrinter* self = this;
    m_pInstance.compare_exchange_strong(self, nullptr);
}
