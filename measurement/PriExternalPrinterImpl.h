#pragma once
// The optional external printer on a printer port ("LPT1:"). A job is the
// two bytes ESC E on its first print, one record per print call, and one form
// feed from feedPaper. The printer returns no status: every error comes from
// opening or writing the port. Printing runs on the caller's thread; the
// printer's own thread only runs the shared statechart.
#include "PriExternalPrinter.h"
#include "PriPrinterReactive.h"
#include "PriPrinterIni.h"

#include "oxf/OMString.h"
#include "plat/printer_port.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

class PriRecordComposer;

class PriExternalPrinterImpl : public PriPrinterReactive, public PriExternalPrinter {
public:
    PriExternalPrinterImpl();
    ~PriExternalPrinterImpl() override;

    bool classInvariant() const override;
    ERHError* feedPaper() override;
    void inDeinitialise() override;
    ERHError* inInitialise(AppSettings* settings) override;
    int isPrinterConnected() override;
    ERHError* printResult(PriPrintData* pData) override;
    ERHError* printRunListEntry(PriPrintData* pData) override;

    // A write that the printer does not take within this long is short.
    static constexpr unsigned kWriteTimeoutMs = 10000;

private:
    ERHError* trInitialise(AppSettings* settings);
    int prOpenComPort();
    bool prSendEscE();
    // The port opened for this job (ESC E sent) or the job's error.
    ERHError* openForPrinting();
    ERHError* writeRecord(std::size_t length);
    // A record: the port opened for the job, the layout between the buffer's
    // start and the record end, one write.
    using Layout = void (PriExternalPrinterImpl::*)(PriRecordComposer&, const PriPrintData&) const;
    ERHError* print(PriPrintData* pData, Layout layout);
    void composeResult(PriRecordComposer& record, const PriPrintData& data) const;
    void composeRunListEntry(PriRecordComposer& record, const PriPrintData& data) const;
    std::string portName() const;

    // One print operation at a time: the session and the user interface may
    // print on their own threads, and all share the buffer and the port.
    mutable std::recursive_mutex m_lock;

    int m_characterSpacing = PriPrinterIni::kDefaultCharacterSpacing;
    int m_characterWidth = 0;
    int m_dateAndTimeSize = 0;
    plat::PrinterPort m_port;
    OMString m_iniFileName;
    int m_numberOfLinesAdvance = 0; // only tested, never used by this printer
    int m_operatorSize = 0;
    std::array<uint8_t, PriPrinterIni::kLineBufferSize> m_lineBuffer{};
    OMString m_patIdPrompt;
    int m_patientIdSize = 0;
    std::wstring m_portName;
    int m_portOpen = 0;
    const int m_positionSize = 3;
    OMString m_resultPrompt;
    int m_stripIdSize = 0;
    OMString m_stripIdPrompt;
    int m_testNameSize = 0;
    OMString m_testPrompt;
    int m_testResultIndexSize = 0;
    int m_testResultSize = 0;
    OMString m_userPrompt;
};
