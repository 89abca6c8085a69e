/*
 * Loads the configured codes into a list at initialisation and then serves them in order:
 * inStartReading prepares the code of the next position, and inGetLastStripId hands it over and
 * leaves an empty one behind. inInitialise comes first, because inStartReading requires a
 * non-empty list. The two queued events only move the statechart and play no part in a reading.
 */
#include "barinternalbarcodereaderemul.h"

#include "barbarcode16.h"

#include "LumLog.h"
#include "cfgconfighandler.h"
#include "placontract.h"

#include <cstdio>

BarInternalBarcodeReaderEmul::BarInternalBarcodeReaderEmul(OMThread* /*activeContext*/) {}

BarInternalBarcodeReaderEmul::~BarInternalBarcodeReaderEmul() {
    // Ends the thread while the members still exist; the base destructor stops it too, but runs
    // after they are gone.
    stopThread();
}

// ---------------------------------------------------------------- requests

bool BarInternalBarcodeReaderEmul::classInvariant() const {
    const void* self = this;
    PLA_CHECK("Assert", self != nullptr, "this != 0");
    return true;
}

void BarInternalBarcodeReaderEmul::inDeinitialise() {
    gen(new evBarEmulStop());
}

BarBarcode16* BarInternalBarcodeReaderEmul::inGetLastStripId() {
    // Before the first reading there is nothing prepared: an empty code.
    auto* copy = m_lastStripId ? new BarBarcode16(m_lastStripId->getValue()) : new BarBarcode16();
    // A second call without a new reading then gives an empty code, not the same strip again.
    m_lastStripId = std::make_unique<BarBarcode16>();
    return copy;
}

int BarInternalBarcodeReaderEmul::inGetReaderPosition() {
    return kReaderPosition;
}

ERHError* BarInternalBarcodeReaderEmul::inInitialise(AppSettings* /*settings*/) {
    PLA_INVARIANT(classInvariant());
    LUM_LOG_DEVINFO(0, L"Reading emulated barcodes");
    CfgConfigHandler* config = CfgConfigHandler::instance();
    // The first key that gives an empty text ends the list: with Barcode1, Barcode2 and Barcode4
    // filled, two codes are loaded.
    for (int n = 1; config != nullptr; ++n) {
        char key[32];
        std::snprintf(key, sizeof(key), "%s%d", "Barcode", n);
        const OMString barcode = config->getString("Initializations", key, kBarcodeFile);
        if (barcode.isEmpty()) {
            LUM_LOG_DEVINFO(0, L"No barcode read for %d:", n);
            break;
        }
        m_barcodes.add(barcode);
        LUM_LOG_DEVINFO(0, L"Reading barcode %d: '%S'", n, barcode.getBuffer());
    }
    gen(new evBarEmulStartReceive());
    return nullptr;
}

void BarInternalBarcodeReaderEmul::inSetIniFileName(OMString /*name*/) {}

void BarInternalBarcodeReaderEmul::inStartReading() {
    PLA_REQUIRE(m_barcodes.getCount() > 0);
    // With three codes loaded, readings 4 to 30 give an empty code and reading 31 gives Barcode1
    // again.
    if (m_nextPosition == 31) {
        m_nextPosition = 1;
    }
    // Past the end of the list the entry is empty; an invalid text gives an
    // empty code too.
    const OMString& barcode = m_barcodes.getAt(m_nextPosition - 1);
    m_lastStripId =
        barcode.isEmpty() ? std::make_unique<BarBarcode16>() : std::make_unique<BarBarcode16>(barcode);
    ++m_nextPosition;
}
