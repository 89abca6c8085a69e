#pragma once
// The built-in printer as the run control and the user interface see it: a
// singleton that the implementation registers on construction. Every print
// operation runs on the caller's thread and returns null or a new error
// record that the caller owns.
#include "classinvariant.h"

#include "oxf/OMString.h"

class AppSettings;
class ERHError;
class PriInternalPrinterCbif;
class PriPrintData;

class PriInternalPrinter : public ClassInvariant {
public:
    // The registered printer; a failed "m_pInstance != 0" when there is none.
    static PriInternalPrinter* instance();

    PriInternalPrinter();
    ~PriInternalPrinter() override;
    PriInternalPrinter(const PriInternalPrinter&) = delete;
    PriInternalPrinter& operator=(const PriInternalPrinter&) = delete;

    // Ends a print job.
    virtual ERHError* feedPaper() = 0;
    // Stops the status polling, then leaves the ready state.
    virtual void inDeinitialise() = 0;
    // Reads and tests the printer's ini file, opens and sets up the printer.
    virtual ERHError* inInitialise(AppSettings* settings) = 0;
    virtual ERHError* printResult(PriPrintData* pData) = 0;
    virtual ERHError* printRunListEntry(PriPrintData* pData) = 0;
    // The receiver of status errors; replaces an earlier one.
    virtual void inRegisterCaller(PriInternalPrinterCbif* pCaller) = 0;
    // Kept until the next initialisation takes the name from the settings.
    virtual void inSetIniFileName(OMString name) = 0;
};
