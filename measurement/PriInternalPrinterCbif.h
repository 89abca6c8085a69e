#pragma once
// Receiver of the built-in printer's status errors (door open, out of paper,
// printer error). Called on the printer's reader thread: an implementation
// takes over the record and returns at once.
class ERHError;

class PriInternalPrinterCbif {
public:
    virtual ~PriInternalPrinterCbif() = default;
    virtual void icPrinterError(ERHError* error) = 0;
};
