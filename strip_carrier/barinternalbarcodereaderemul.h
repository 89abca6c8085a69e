#pragma once
// Stands in for the barcode scanner under the plate: hands out the strip
// barcodes of "InternalBarcodes.ini" (Barcode1, Barcode2, ...), one per
// reading, Barcode1 to Barcode30 for the readings 1 to 30 and then again from
// Barcode1. Everything runs on the caller's thread; the statechart only
// records whether the emulator was initialised.
//
//   notReceiving --evBarEmulStartReceive--> receiving
//   receiving    --evBarEmulStop-->         notReceiving
#include "barcodeevents.h"
#include "barinternalbarcodereader.h"
#include "barreceivestatechart.h"
#include "tstemulator.h"

#include "oxf/OMList.h"
#include "oxf/OMString.h"

#include <memory>

class AppSettings;
class BarBarcode16;
class ERHError;

class BarInternalBarcodeReaderEmul : public BarReceiveStatechart<evBarEmulStartReceive, evBarEmulStop>,
                                     public BarInternalBarcodeReader,
                                     public TstEmulator {
public:
    static constexpr const char* kBarcodeFile = "InternalBarcodes.ini";
    static constexpr int kReaderPosition = 12;

    // The active context is not used: the emulator runs on its own thread.
    explicit BarInternalBarcodeReaderEmul(OMThread* activeContext = nullptr);
    ~BarInternalBarcodeReaderEmul() override;

    bool classInvariant() const override;
    void inDeinitialise() override;
    BarBarcode16* inGetLastStripId() override;
    int inGetReaderPosition() override;
    ERHError* inInitialise(AppSettings* settings) override;
    void inSetIniFileName(OMString name) override;
    void inStartReading() override;

    const OMList<OMString>& getBarcodes() const { return m_barcodes; }
    int getNextPosition() const { return m_nextPosition; }

private:
    OMList<OMString> m_barcodes;
    int m_nextPosition = 1;
    std::unique_ptr<BarBarcode16> m_lastStripId; // none until the first reading
};
