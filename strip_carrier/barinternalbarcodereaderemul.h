#pragma once
// Stands in for the barcode scanner under the plate: hands out the strip
// barcodes of "InternalBarcodes.ini" (Barcode1, Barcode2, ...), one per
// reading, Barcode1 to Barcode30 for the readings 1 to 30 and then again from
// Barcode1. Everything runs on the caller's thread; the statechart only
// records whether the emulator was initialised.
//
//   notReceiving --evBarEmulStartReceive--> receiving
//   receiving    --evBarEmulStop-->         notReceiving
#include "barinternalbarcodereader.h"
#include "plareactive.h"
#include "tstemulator.h"

#include "oxf/OMList.h"
#include "oxf/OMString.h"
#include "oxf/OMThread.h"

#include <atomic>
#include <memory>

class AppSettings;
class BarBarcode16;
class ERHError;

class BarInternalBarcodeReaderEmul : public OMThread,
                                     public PLAReactive,
                                     public BarInternalBarcodeReader,
                                     public TstEmulator {
public:
    enum class State { None = 0, Receiving = 1, NotReceiving = 2 };

    static constexpr const char* kBarcodeFile = "InternalBarcodes.ini";
    static constexpr int kReaderPosition = 12;

    // The active context is not used: the emulator runs on its own thread.
    explicit BarInternalBarcodeReaderEmul(OMThread* activeContext = nullptr);
    ~BarInternalBarcodeReaderEmul() override;

    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override;

    bool classInvariant() const override;
    void inDeinitialise() override;
    BarBarcode16* inGetLastStripId() override;
    int inGetReaderPosition() override;
    ERHError* inInitialise(AppSettings* settings) override;
    void inSetIniFileName(OMString name) override;
    void inStartReading() override;

    const OMList<OMString>& getBarcodes() const { return m_barcodes; }
    int getNextPosition() const { return m_nextPosition; }
    State emulatorState() const { return m_published.load(); }

private:
    void enterNotReceiving();
    void exitNotReceiving() {}
    void enterReceiving();
    void exitReceiving() {}
    void setState(State state);

    OMList<OMString> m_barcodes;
    int m_nextPosition = 1;
    std::unique_ptr<BarBarcode16> m_lastStripId; // none until the first reading

    State m_state = State::None;
    std::atomic<State> m_published{State::None};
};
