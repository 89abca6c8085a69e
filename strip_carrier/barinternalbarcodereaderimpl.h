#pragma once
// The barcode scanner under the plate, on a serial port at 9600 8N1. The
// initialisation opens the port and sends the scanner its one set-up
// message; from then on the reader's own thread drains the port once every
// read period and assembles the framed codes, keeping the last valid strip
// barcode. A reading (inStartReading ... inGetLastStripId) runs on the
// caller's thread and hands out what arrived in between.
//
//   notReceiving --evBarIntStartReceive / trReceive--> receiving
//   receiving    --evBarIntStop-->                     notReceiving
//
// trReceive holds the thread until the receive flag is cleared, so the
// thread takes no other event while receiving.
#include "barcodeevents.h"
#include "barinternalbarcodereader.h"
#include "barreceivestatechart.h"

#include "oxf/OMString.h"
#include "plat/serial.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class AppSettings;
class BarBarcode16;
class BarBarcodeData;
class ERHError;

class BarInternalBarcodeReaderImpl : public BarReceiveStatechart<evBarIntStartReceive, evBarIntStop>,
                                     public BarInternalBarcodeReader {
public:
    static constexpr int kConfigError = 14000;
    static constexpr int kPortError = 14001;
    static constexpr unsigned kSetupSettleMs = 2500;
    // Real time a write may take before it counts as short.
    static constexpr unsigned kWriteTimeoutMs = 5000;

    // The active context is not used: the reader runs on its own thread.
    explicit BarInternalBarcodeReaderImpl(OMThread* activeContext = nullptr);
    ~BarInternalBarcodeReaderImpl() override;

    bool classInvariant() const override;
    void inDeinitialise() override;
    BarBarcode16* inGetLastStripId() override;
    int inGetReaderPosition() override;
    ERHError* inInitialise(AppSettings* settings) override;
    void inSetIniFileName(OMString name) override;
    void inStartReading() override;

    // The configuration as the last initialisation read it.
    uint8_t getStartMarker() const { return m_startMarker; }
    uint8_t getStopMarker() const { return m_stopMarker; }
    int getIllegalCodeMarker() const { return m_illegalCodeMarker; }
    uint8_t getReadStartMarker() const { return m_readStartMarker; }
    uint8_t getReadStopMarker() const { return m_readStopMarker; }
    int getReadPeriod() const { return m_readPeriod; }
    int getReadTimeout() const { return m_readTimeout; }
    int getTransferTimeout() const { return m_transferTimeout; }
    OMString getIniFileName() const { return m_iniFileName; }
    std::wstring getComPortName() const { return m_comPortName; }
    bool isComPortOpen() const { return m_comPort.isOpen(); }
    // The strip barcode kept since the last collection (empty when none).
    OMString getLastStripIdValue() const;

protected:
    void receiveAction() override { trReceive(); }

private:
    ERHError* trInitialise(AppSettings* settings);
    bool trInitComPort();
    bool trInitBarcodeReader(uint8_t startMarker, uint8_t stopMarker);
    void trReceive();
    void trStartReading();
    bool prReadOneCharacter();
    void prCloseComPort();
    void prWriteReadMarker(uint8_t marker);
    // Ends a running receive loop and waits until it has closed the port.
    enum class LoopEnd { NotRunning, Stopped, Stuck };
    LoopEnd prStopReceiving();

    uint8_t m_startMarker = 0;
    uint8_t m_stopMarker = 0;
    mutable std::mutex m_lock; // guards m_lastStripId
    plat::SerialPort m_comPort;
    int m_illegalCodeMarker = 0;
    OMString m_iniFileName;
    std::unique_ptr<BarBarcode16> m_lastStripId;
    std::wstring m_comPortName; // "COMn:", any length
    int m_readPeriod = 0;
    int m_readTimeout = 0;
    int m_readerPosition = 0;
    std::atomic<bool> m_receiving{false};
    uint8_t m_readStartMarker = 0;
    uint8_t m_readStopMarker = 0;
    int m_transferTimeout = 0;
    std::unique_ptr<BarBarcodeData> itsBarBarcodeData;

    // From the queueing of evBarIntStartReceive to the end of its loop.
    std::mutex m_loopMutex;
    std::condition_variable m_loopEnded;
    bool m_loopActive = false;
};
