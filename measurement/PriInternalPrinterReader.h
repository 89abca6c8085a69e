#pragma once
// The built-in printer's serial port: opened and set up at initialisation,
// written by the print operations on their callers' threads, and polled for
// the printer's status byte on the reader's own thread.
//
//   Idle    --evStartReading / status loop--> Reading  (the loop keeps the
//                                                       thread until stopped)
//   Reading --evStopReading-->                Idle
//
// Each status (door open, out of paper, printer error) is reported once until
// a status byte 0 re-arms all three.
#include "PriPrinterIni.h"

#include "plareactive.h"

#include "oxf/OMString.h"
#include "oxf/OMThread.h"
#include "plat/serial.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

class ERHError;
class PriInternalPrinterReaderCbif;
class PriPrintData;
class PriPrinterFormat;
class PriRecordComposer;

class PriInternalPrinterReader : public OMThread, public PLAReactive {
public:
    enum class State { None = -1, Idle = 0, Reading = 1 };

    // The context is ignored: the reader runs on its own thread.
    explicit PriInternalPrinterReader(OMThread* activeContext = nullptr);
    ~PriInternalPrinterReader() override;

    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override;

    // Opens and sets up the port and starts the status polling. Null, 15001
    // (the port) or 15000 (the set-up).
    ERHError* inInitialise(PriInternalPrinterReaderCbif* pCaller, OMString portName, int readPeriod,
                           PriPrinterFormat* pPrinterFormat);
    ERHError* printResult(PriPrintData* pData);
    ERHError* printRunListEntry(PriPrintData* pData);
    ERHError* advancePaper();
    // Ends the polling: waits twice the read period, and further until the
    // loop has closed the port, then returns the statechart to Idle.
    void inStopReading();
    bool classInvariant() const;

    State readerState() const { return m_published.load(); }
    // Status polls completed so far (each drains the bytes waiting).
    unsigned pollCount() const { return m_polls.load(); }

    // A record that the printer does not take within this long is short.
    static constexpr unsigned kWriteTimeoutMs = 10000;

    int getDateAndTimeSize() const { return get(m_dateAndTimeSize); }
    void setDateAndTimeSize(int value) { set(m_dateAndTimeSize, value); }
    int getNumberOfLinesAdvance() const { return get(m_numberOfLinesAdvance); }
    void setNumberOfLinesAdvance(int value) { set(m_numberOfLinesAdvance, value); }
    int getOperatorSize() const { return get(m_operatorSize); }
    void setOperatorSize(int value) { set(m_operatorSize, value); }
    OMString getPatIdPrompt() const { return get(m_patIdPrompt); }
    void setPatIdPrompt(OMString value) { set(m_patIdPrompt, value); }
    int getPatientIdSize() const { return get(m_patientIdSize); }
    void setPatientIdSize(int value) { set(m_patientIdSize, value); }
    std::wstring getPortName() const { return get(m_portName); }
    void setPortName(std::wstring value) { set(m_portName, std::move(value)); }
    int getPositionSize() const { return get(m_positionSize); }
    void setPositionSize(int value) { set(m_positionSize, value); }
    int getReadPeriod() const { return m_readPeriod.load(); }
    void setReadPeriod(int value) { m_readPeriod.store(value); }
    OMString getResultPrompt() const { return get(m_resultPrompt); }
    void setResultPrompt(OMString value) { set(m_resultPrompt, value); }
    int getStripIdSize() const { return get(m_stripIdSize); }
    void setStripIdSize(int value) { set(m_stripIdSize, value); }
    OMString getStripIdPrompt() const { return get(m_stripIdPrompt); }
    void setStripIdPrompt(OMString value) { set(m_stripIdPrompt, value); }
    int getTestNameSize() const { return get(m_testNameSize); }
    void setTestNameSize(int value) { set(m_testNameSize, value); }
    OMString getTestPrompt() const { return get(m_testPrompt); }
    void setTestPrompt(OMString value) { set(m_testPrompt, value); }
    int getTestResultIndexSize() const { return get(m_testResultIndexSize); }
    void setTestResultIndexSize(int value) { set(m_testResultIndexSize, value); }
    int getTestResultSize() const { return get(m_testResultSize); }
    void setTestResultSize(int value) { set(m_testResultSize, value); }
    OMString getUserPrompt() const { return get(m_userPrompt); }
    void setUserPrompt(OMString value) { set(m_userPrompt, value); }

private:
    ERHError* trInitialise(PriInternalPrinterReaderCbif* pCaller, OMString portName, int readPeriod,
                           PriPrinterFormat* pPrinterFormat);
    bool trInitComPort();
    bool trInitPrinter(int characterSpacing, int fontSize, int lineSpacing, int printDensity);
    void trReadLoop();
    bool prReadStatus();
    void prCloseComPort();

    // One write of the line buffer's first bytes; the failure text logged.
    enum class Written { All, Failed, Short };
    Written writeBuffer(std::size_t length);
    ERHError* writeRecord(std::size_t length);
    // 15002 for a record that did not fit its buffer whole, else null.
    static ERHError* refuseCut(const PriRecordComposer& record);
    // Sleeps the read period, or less when the polling is stopped.
    void waitReadPeriod();
    void report(int code, int param2, const wchar_t* text);

    void enterIdle();
    void exitIdle() {}
    void enterReading();
    void exitReading() {}
    void setState(State state);

    template <class T>
    T get(const T& field) const {
        std::lock_guard lock(m_printLock);
        return field;
    }
    template <class T>
    void set(T& field, T value) {
        std::lock_guard lock(m_printLock);
        field = std::move(value);
    }

    // The attributes and the line buffer: one print operation at a time
    // (the session and the user interface print on their own threads).
    mutable std::recursive_mutex m_printLock;
    int m_dateAndTimeSize = 0;
    int m_numberOfLinesAdvance = 0;
    int m_operatorSize = 0;
    std::array<uint8_t, PriPrinterIni::kLineBufferSize> m_lineBuffer{};
    OMString m_patIdPrompt;
    int m_patientIdSize = 0;
    std::wstring m_portName;
    int m_positionSize = 0;
    OMString m_resultPrompt;
    int m_stripIdSize = 0;
    OMString m_stripIdPrompt;
    int m_testNameSize = 0;
    OMString m_testPrompt;
    int m_testResultIndexSize = 0;
    int m_testResultSize = 0;
    OMString m_userPrompt;

    // Reads (reader thread) and writes (callers) share the port; opening
    // and closing exclude both.
    mutable std::shared_mutex m_portLock;
    plat::SerialPort m_port;

    std::atomic<int> m_readPeriod{0};
    std::atomic<int> m_reading{0};
    // The loop from the queueing of evStartReading to the closing of its
    // port; the same lock wakes the loop's sleep when the polling stops.
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_loopActive = false;
    std::atomic<PriInternalPrinterReaderCbif*> itsPriInternalPrinterReaderCbif{nullptr};

    // Reported conditions; only the status loop touches them.
    bool m_doorOpenReported = false;
    bool m_paperOutReported = false;
    bool m_printerErrorReported = false;
    std::atomic<unsigned> m_polls{0};

    State m_state = State::None;
    std::atomic<State> m_published{State::None};
};
