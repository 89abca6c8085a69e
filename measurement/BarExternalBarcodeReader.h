#pragma once
// The hand-held barcode reader as the session and the user interface see it:
// a singleton that the implementation registers on construction. Completed
// codes go to the registered BarExternalBarcodeReaderCbif while the reader is
// switched active.
#include "classinvariant.h"
#include "oxf/OMString.h"
#include "singleton.h"

#include <atomic>

class AppSettings;
class BarExternalBarcodeReaderCbif;
class ERHError;

class BarExternalBarcodeReader : public ClassInvariant {
public:
    ~BarExternalBarcodeReader() override { singleton::withdraw(m_pInstance, this); }

    static BarExternalBarcodeReader* instance() { return singleton::get(m_pInstance); }

    // Ends the receive loop, which closes the port; blocks until it has.
    virtual void inDeinitialise() = 0;
    // Reads the ini, opens the port, programs the scanner and starts
    // receiving; null, or a new error (14000, 14001) that the caller owns.
    virtual ERHError* inInitialise(AppSettings* settings) = 0;
    // Codes reach the callback only while active; takes effect for the next
    // completed code.
    virtual void inSetBarcodeReaderActive(bool active) = 0;
    // The one receiver of the codes; a later call replaces it.
    virtual void inRegisterCaller(BarExternalBarcodeReaderCbif* pCaller) = 0;
    virtual void inSetIniFileName(OMString name) = 0;

protected:
    BarExternalBarcodeReader() { singleton::enrol(m_pInstance, this); }

private:
    static inline std::atomic<BarExternalBarcodeReader*> m_pInstance{nullptr};
};
