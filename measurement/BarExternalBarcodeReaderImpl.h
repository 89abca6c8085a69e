#pragma once
// The hand-held barcode reader on its serial port (9600 8N1). The
// initialisation, on the caller's thread, reads the ini, opens the port and
// programs the scanner with one set-up message; the reader's own thread then
// polls the port once every read period and assembles the framed codes. While
// the reader is active each completed code goes to the registered callback,
// as a strip barcode or as a plain text.
//
//   idle (notReceiving) --evBarExtStartReceive / trReceive--> receiving
//   receiving           --evBarExtStop-->                     idle
//
// trReceive holds the thread until the receive flag is cleared, so the
// thread takes no other event while receiving; the loop closes the port.
#include "BarExternalBarcodeReader.h"

#include "barcodeevents.h"
#include "barreceivestatechart.h"

#include "oxf/OMString.h"
#include "plat/serial.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class BarBarcodeData;

class BarExternalBarcodeReaderImpl : public BarReceiveStatechart<evBarExtStartReceive, evBarExtStop>,
                                     public BarExternalBarcodeReader {
public:
    static constexpr int kConfigError = 14000;
    static constexpr int kPortError = 14001;
    static constexpr std::size_t kSetUpLength = 34;
    // Device time the scanner takes to apply its set-up.
    static constexpr uint32_t kSetUpSettleMs = 2500;
    // Real time a write may take before it counts as short.
    static constexpr unsigned kWriteTimeoutMs = 5000;

    // The context is ignored: the reader runs on its own thread.
    explicit BarExternalBarcodeReaderImpl(OMThread* activeContext = nullptr);
    ~BarExternalBarcodeReaderImpl() override;

    bool classInvariant() const override;
    void inDeinitialise() override;
    ERHError* inInitialise(AppSettings* settings) override;
    void inSetBarcodeReaderActive(bool active) override;
    void inRegisterCaller(BarExternalBarcodeReaderCbif* pCaller) override;
    void inSetIniFileName(OMString name) override;

    // Polling passes completed since construction.
    unsigned pollCount() const { return m_polls.load(); }

    bool getBarcodeReaderActive() const { return m_barcodeReaderActive.load(); }
    void setBarcodeReaderActive(bool active) { m_barcodeReaderActive.store(active); }
    // The markers take effect with the next code's assembler.
    uint8_t getStartMarker() const { return m_startMarker.load(); }
    void setStartMarker(uint8_t marker) { m_startMarker.store(marker); }
    uint8_t getStopMarker() const { return m_stopMarker.load(); }
    void setStopMarker(uint8_t marker) { m_stopMarker.store(marker); }
    uint8_t getIllegalCodeMarker() const { return m_illegalCodeMarker.load(); }
    void setIllegalCodeMarker(uint8_t marker) { m_illegalCodeMarker.store(marker); }
    int getBeeperIntensity() const { return m_beeperIntensity.load(); }
    void setBeeperIntensity(int intensity) { m_beeperIntensity.store(intensity); }
    bool isComPortOpen() const;
    OMString getInitFilename() const;
    void setInitFilename(OMString name);
    std::wstring getComPortName() const;
    void setComPortName(std::wstring name);
    int getReadPeriod() const { return m_readPeriod.load(); }
    void setReadPeriod(int period) { m_readPeriod.store(period); }
    int getReceiving() const { return m_receiving.load(); }
    BarExternalBarcodeReaderCbif* getItsBarExternalBarcodeReaderCbif() const {
        return itsBarExternalBarcodeReaderCbif.load();
    }

protected:
    void receiveAction() override { trReceive(); }

private:
    ERHError* trInitialise(AppSettings* settings);
    bool trInitComPort();
    bool trInitBarcodeReader(uint8_t startMarker, uint8_t stopMarker, int beeperIntensity);
    void trReceive();
    bool prReadOneCharacter();
    void prCloseComPort();
    void prRenewAssembler();
    // Sleeps the read period, or less when receiving is ended.
    void prWaitReadPeriod();
    // Ends a running receive loop and waits until it has closed the port.
    enum class LoopEnd { NotRunning, Stopped, Stuck };
    LoopEnd prStopReceiving();

    std::atomic<bool> m_barcodeReaderActive{false};
    std::atomic<uint8_t> m_startMarker{0};
    std::atomic<uint8_t> m_stopMarker{0};
    std::atomic<int> m_beeperIntensity{0};
    // The loop reads the port, the caller's thread opens it: one at a time.
    mutable std::mutex m_portLock;
    plat::SerialPort m_comPort;
    std::atomic<uint8_t> m_illegalCodeMarker{0};
    mutable std::mutex m_nameLock; // the two names
    OMString m_initFilename;
    std::wstring m_comPortName; // "COMn:", any length
    std::atomic<int> m_readPeriod{0};
    std::atomic<int> m_receiving{0};
    std::unique_ptr<BarBarcodeData> itsBarBarcodeData; // the loop's, once it runs
    std::atomic<BarExternalBarcodeReaderCbif*> itsBarExternalBarcodeReaderCbif{nullptr};

    // From the queueing of evBarExtStartReceive to the end of its loop; the
    // same lock wakes the loop's wait when receiving ends.
    std::mutex m_loopLock;
    std::condition_variable m_loopChanged;
    bool m_loopActive = false;
    std::atomic<unsigned> m_polls{0};
};
