#pragma once
// The result archive as its callers see it (the session at its initialisation
// and at every run end, the archive dialog): the result file, newest result
// first. All operations run on the caller's thread and return at once.
//
// Strips handed out by getRun and getFoundRun belong to the archive; they
// stay valid until the archive reads the result file again (the first
// getRun or search after a save) or is destroyed.
#include "classinvariant.h"
#include "oxf/OMString.h"

class AppSettings;
class ERHError;
class Strip;

class Archive : public ClassInvariant {
public:
    // Error codes of saveResults: the result file (or the backup) cannot be
    // opened, the header cannot be written.
    static constexpr int kErrorOpen = 2005;
    static constexpr int kErrorWrite = 2002;

    ~Archive() override = default;

    // Copies the result file to destination (a full file name), replacing a
    // file there; true on success.
    virtual bool copyResultFile(OMString destination) = 0;
    // The stored result at index (0 the newest), null beyond the end; reads
    // the result file first when no results are held.
    virtual Strip* getRun(int index) = 0;
    // The result at index of the last search, null beyond the end.
    virtual Strip* getFoundRun(int index) = 0;
    // Takes the result path and file name from the settings.
    virtual void init(AppSettings* settings) = 0;
    // Puts the finished valid strips of the plate at the head of the result
    // file; null on success, else a new record the caller owns.
    virtual ERHError* saveResults() = 0;
    // Searches: "*" matches any one character, letters match in either case,
    // lengths must be equal. The date pattern is 10 characters ("2009-03-15");
    // the run number is compared exactly.
    virtual void searchByBarcode(OMString pattern) = 0;
    virtual void searchByDate(OMString pattern) = 0;
    virtual void searchByPatientId(OMString pattern) = 0;
    virtual void searchByRunNr(OMString runNr) = 0;
};
