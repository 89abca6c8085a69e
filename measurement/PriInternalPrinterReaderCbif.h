#pragma once
// Receiver of the status errors that the built-in printer's port reader finds
// (door open 15004, out of paper 15003, printer error 15002). Called on the
// reader's thread; the receiver takes over the record.
class ERHError;

class PriInternalPrinterReaderCbif {
public:
    virtual ~PriInternalPrinterReaderCbif() = default;
    virtual void icPrinterError(ERHError* error) = 0;
};
