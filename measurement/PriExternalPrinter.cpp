#include "PriExternalPrinter.h"

#include "placontract.h"

#include <atomic>

namespace {
std::atomic<PriExternalPrinter*> m_pInstance{nullptr};
} // namespace

PriExternalPrinter* PriExternalPrinter::instance() {
    PriExternalPrinter* printer = m_pInstance.load();
    PLA_CHECK("Require", printer != nullptr, "m_pInstance != 0");
    return printer;
}

PriExternalPrinter::PriExternalPrinter() {
    PLA_CHECK("Require", m_pInstance.load() == nullptr, "m_pInstance == NULL");
    m_pInstance.store(this);
}

PriExternalPrinter::~PriExternalPrinter() {
    PriExternalPrinter* self = this;
    m_pInstance.compare_exchange_strong(self, nullptr);
}
