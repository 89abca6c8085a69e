#pragma once
// The one road of the state machines' reports to the GUI: every report of the
// session, the hand-held barcode reader and the built-in printer becomes the
// registered window message "LUMENO_EVENT" posted to the window that called
// setWindow last, with a GuiEventCode and an optional object. Only the post
// runs on the reporting thread; the window does the work on the GUI thread.
//
// An object that goes with a message (error record, barcode) belongs to the
// receiving window, which deletes it after use. One that cannot be delivered
// (no window, window gone) is deleted here or by the message layer.
#include "BarExternalBarcodeReaderCbif.h"
#include "PriInternalPrinterCbif.h"
#include "SessionCbif.h"

#include "plat/window.h"

#include <atomic>

// First parameter of "LUMENO_EVENT".
enum class GuiEventCode : unsigned {
    RunCompleted = 0,
    AnalyseStepDone = 1,
    // An error (with its record), or a report the GUI does not tell apart
    // (parameter 0).
    Error = 2,
    LidClosed = 3,
    LidOpened = 4,
    RotateOneDone = 5,
    ScanStripsDone = 6,
    ScanStripsWarning = 7,
    // The service PC announced itself, or a test print is done.
    ServiceNotify = 8,
    DisconnectedFromPC = 9,
    SystemFlushed = 10,
    WashBufferChanged = 11,
    NeedlesWashed = 12,
    SystemRinsed = 13,
    StartUpFinished = 14,
    Barcode16Read = 15,
    BarcodeTextRead = 16,
    AnalyseFinished = 17,
};

// Deletes the object that came with a report (an error record with codes 2
// and 7, a barcode with 15 and 16); for a receiver that does not use it.
void deleteEventObject(plat::WParam code, plat::LParam param);
// A receiver's answer to a report it does not handle: the object deleted,
// text 259 formatted with the code in a type-2 box (nothing when 259 does
// not load).
void reportUnexpectedEvent(plat::WParam code, plat::LParam param);

// Registers "LUMENO_EVENT" and returns its number.
plat::MessageId registerLumenoEventMessage();
// The number of "LUMENO_EVENT", registered during static initialisation.
extern const plat::MessageId g_lumenoEventMessage;

class CallBackHandler : public SessionCbif,
                        public BarExternalBarcodeReaderCbif,
                        public PriInternalPrinterCbif {
public:
    // Created on first use, kept until the program ends.
    static CallBackHandler* instance();

    ~CallBackHandler() override;
    CallBackHandler(const CallBackHandler&) = delete;
    CallBackHandler& operator=(const CallBackHandler&) = delete;

    // The receiver of all further posts (null: none); GUI thread.
    void setWindow(plat::WindowHandle window);
    void registerWithSession();
    void registerWithExternalBarcodeReader();
    void registerWithInternalPrinter();

    // SessionCbif
    void icRunCompleted() override;
    void icError(ERHError* error) override;
    void icStartUpFinished() override;
    void icLidClosed() override;
    void icLidOpened() override;
    void icAnalyseStepDone() override;
    void icRotatedToHome() override;
    void icRotateOneDone() override;
    void icServiceRunFinished() override;
    void icScanStripsDone() override;
    void icScanStripsWarning(ERHError* warning) override;
    void icServiceNotify() override;
    void icDisconnectedFromPC() override;
    void icShakeDone() override;
    void icSystemFlushed() override;
    void icSystemRinsed() override;
    void icTestPrintDone() override;
    void icWashBufferChanged() override;
    void icAnalyseFinished() override;
    void icNeedlesWashed() override;

    // BarExternalBarcodeReaderCbif
    void icBarcodeTextRead(BarBarcodeText* text) override;
    void icBarcode16Read(BarBarcode16* code) override;

    // PriInternalPrinterCbif
    void icPrinterError(ERHError* error) override;

private:
    CallBackHandler() = default;

    void prPost(GuiEventCode code, plat::LParam param = 0, plat::MessageDisposer onDrop = nullptr);

    // Written on the GUI thread, read on the reporting threads.
    std::atomic<plat::WindowHandle> m_hWnd{nullptr};
};
