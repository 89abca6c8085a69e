#pragma once
// The printer of one print job of the session: the external one when it is
// connected, else the internal one.
#include "SessionImpl.h"

#include "PriExternalPrinter.h"
#include "PriInternalPrinter.h"
#include "erherror.h"

class PriPrintData;

namespace session_print {

class PrintJob {
public:
    PrintJob() {
        PriExternalPrinter* external = PriExternalPrinter::instance();
        if (external != nullptr && external->isPrinterConnected() != 0) {
            m_external = external;
        } else {
            m_internal = PriInternalPrinter::instance();
        }
    }
    ERHError* print(PriPrintData* data) {
        if (m_external != nullptr) {
            return m_external->printResult(data);
        }
        return m_internal != nullptr ? m_internal->printResult(data) : missing();
    }
    ERHError* feed() {
        if (m_external != nullptr) {
            return m_external->feedPaper();
        }
        return m_internal != nullptr ? m_internal->feedPaper() : missing();
    }

private:
    static ERHError* missing() { return new ERHError(SessionImpl::kErrorDevice, 1, 0); }
    PriExternalPrinter* m_external = nullptr;
    PriInternalPrinter* m_internal = nullptr;
};

} // namespace session_print
