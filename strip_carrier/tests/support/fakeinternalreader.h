#pragma once
// An internal barcode reader for plate tests: it registers itself as the
// reader singleton, answers inInitialise with a scripted result (0: success)
// and reads no code. Create it before the plate is initialised.
#include "barbarcode16.h"
#include "barinternalbarcodereader.h"

#include "erherror.h"

#include <atomic>

namespace sctest {

class FakeInternalReader : public BarInternalBarcodeReader {
public:
    bool classInvariant() const override { return true; }
    void inDeinitialise() override {}
    BarBarcode16* inGetLastStripId() override { return new BarBarcode16(); }
    int inGetReaderPosition() override { return 12; }
    ERHError* inInitialise(AppSettings* /*settings*/) override {
        initialised.fetch_add(1);
        const int code = failure.load();
        return code != 0 ? new ERHError(code, 1, 0) : nullptr;
    }
    void inSetIniFileName(OMString /*name*/) override {}
    void inStartReading() override {}

    std::atomic<int> failure{0}; // the error code of the next initialisations
    std::atomic<int> initialised{0};
};

} // namespace sctest
