#pragma once
// The optional external printer as the run control and the user interface
// see it: a singleton that the implementation registers on construction.
// Every print operation runs on the caller's thread and returns null or a new
// error record that the caller owns.
#include "classinvariant.h"

class AppSettings;
class ERHError;
class PriPrintData;

class PriExternalPrinter : public ClassInvariant {
public:
    // The registered printer; a failed "m_pInstance != 0" when there is none.
    static PriExternalPrinter* instance();

    PriExternalPrinter();
    ~PriExternalPrinter() override;
    PriExternalPrinter(const PriExternalPrinter&) = delete;
    PriExternalPrinter& operator=(const PriExternalPrinter&) = delete;

    // Ends a print job.
    virtual ERHError* feedPaper() = 0;
    virtual void inDeinitialise() = 0;
    // Reads and tests the printer's ini file.
    virtual ERHError* inInitialise(AppSettings* settings) = 0;
    // 1 when the printer's port can be opened, else 0; asked once per job.
    virtual int isPrinterConnected() = 0;
    virtual ERHError* printResult(PriPrintData* pData) = 0;
    virtual ERHError* printRunListEntry(PriPrintData* pData) = 0;
};
