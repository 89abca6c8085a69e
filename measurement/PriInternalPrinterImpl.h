#pragma once
// The built-in printer. It reads and tests its ini file, hands the format,
// the port name and the status period to its port reader, forwards the print
// requests to it, and relays the reader's status errors to the registered
// callback and, as evPrinterError, to its own statechart.
#include "PriInternalPrinter.h"
#include "PriInternalPrinterReader.h"
#include "PriInternalPrinterReaderCbif.h"
#include "PriPrinterIni.h"
#include "PriPrinterReactive.h"

#include <atomic>
#include <memory>
#include <mutex>

class PriInternalPrinterImpl : public PriPrinterReactive,
                               public PriInternalPrinter,
                               public PriInternalPrinterReaderCbif {
public:
    // The context is ignored: the printer runs on its own thread.
    explicit PriInternalPrinterImpl(OMThread* activeContext = nullptr);
    ~PriInternalPrinterImpl() override;

    // The reader's behaviour first, then the printer's own.
    int startBehavior() override;

    bool classInvariant() const override;
    ERHError* feedPaper() override;
    void inDeinitialise() override;
    ERHError* inInitialise(AppSettings* settings) override;
    ERHError* printResult(PriPrintData* pData) override;
    ERHError* printRunListEntry(PriPrintData* pData) override;
    void inRegisterCaller(PriInternalPrinterCbif* pCaller) override;
    void inSetIniFileName(OMString name) override;

    // From the reader, on the reader's thread.
    void icPrinterError(ERHError* error) override;

    PriInternalPrinterReader& reader() { return *itsPriInternalPrinterReader; }
    OMString iniFileName() const;

private:
    ERHError* trInitialise(AppSettings* settings);

    int m_characterSpacing = PriPrinterIni::kDefaultCharacterSpacing;
    int m_fontWidth = 0;
    mutable std::mutex m_nameLock;
    OMString m_iniFileName;

    std::atomic<PriInternalPrinterCbif*> itsPriInternalPrinterCbif{nullptr};
    std::unique_ptr<PriInternalPrinterReader> itsPriInternalPrinterReader;
};
