#pragma once
// Events of the printers (package 8).
#include "erherror.h"

#include "oxf/OMEvent.h"

#include <memory>

// The reader begins its status polling.
class evStartReading : public OMModelEvent<801> {};

// A status error the built-in printer reported. The record belongs to the
// callback that received it; when no callback was registered, nobody took it
// and the event frees it.
class evPrinterError : public OMModelEvent<802> {
public:
    explicit evPrinterError(ERHError* error) : error(error) {}
    explicit evPrinterError(std::unique_ptr<ERHError> unclaimed)
        : error(unclaimed.get()), m_unclaimed(std::move(unclaimed)) {}
    // Whether the event holds the record (no callback took it); otherwise the
    // record is its receiver's and may be gone.
    bool ownsRecord() const { return m_unclaimed != nullptr; }
    ERHError* error;

private:
    std::unique_ptr<ERHError> m_unclaimed;
};

class evPrinterDeinitialise : public OMModelEvent<803> {};

// The reader ends its status polling.
class evStopReading : public OMModelEvent<804> {};

// The printer's ini file passed every test.
class evPrinterInitialised : public OMModelEvent<805> {};
