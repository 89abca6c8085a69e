#pragma once
// Receiver of the hand-held barcode reader's codes while the reader is
// active. Called on the reader's thread; the object passed belongs to the
// receiver, which returns at once.
class BarBarcodeText;
class BarBarcode16;

class BarExternalBarcodeReaderCbif {
public:
    // A valid non-empty text that is not a 16-character strip code.
    virtual void icBarcodeTextRead(BarBarcodeText* text) = 0;
    // A valid 16-character strip code.
    virtual void icBarcode16Read(BarBarcode16* code) = 0;

protected:
    ~BarExternalBarcodeReaderCbif() = default;
};
