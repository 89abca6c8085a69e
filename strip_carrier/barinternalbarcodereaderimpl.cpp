/*
 * Splits the work between the caller's thread, which configures, writes the read markers and
 * collects, and the reader's own thread, which polls the port in trReceive. They share
 * m_lastStripId under m_lock, the atomic m_receiving that tells the loop to end, and m_loopActive
 * under m_loopMutex, which says whether a loop is queued or running. An initialisation renews the
 * port and the assembler only after prStopReceiving has found no loop left. The loop closes the
 * port itself when it ends.
 */
#include "barinternalbarcodereaderimpl.h"

#include "barbarcode16.h"
#include "barbarcodedata.h"
#include "barscannerline.h"

#include "LumLog.h"
#include "appsettings.h"
#include "cfgconfighandler.h"
#include "cfginisection.h"
#include "erherror.h"
#include "placontract.h"

#include "plat/clock.h"
#include "plat/text.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr const char* kSection = "Initializations";
// Length without the terminating zero. It is constant because each marker is printed as exactly
// two hex digits.
constexpr std::size_t kSetupLength = 48;

ERHError* configError() {
    return new ERHError(BarInternalBarcodeReaderImpl::kConfigError, 1, 0);
}

} // namespace

BarInternalBarcodeReaderImpl::BarInternalBarcodeReaderImpl(OMThread* /*activeContext*/)
    : m_lastStripId(std::make_unique<BarBarcode16>()) {}

BarInternalBarcodeReaderImpl::~BarInternalBarcodeReaderImpl() {
    // The loop holds the thread: end it, then the thread.
    m_receiving = false;
    stopThread();
}

// ---------------------------------------------------------------- requests

bool BarInternalBarcodeReaderImpl::classInvariant() const {
    const void* self = this;
    PLA_CHECK("Assert", self != nullptr, "this != 0");
    return true;
}

void BarInternalBarcodeReaderImpl::inDeinitialise() {
    LUM_LOG_DEVINFO(0, L"BarInternalBarcodeReaderImpl::inDeinitialise");
    if (prStopReceiving() == LoopEnd::Stuck) {
        LUM_LOG_ERROR(0, L"The receive loop of the bar code reader did not stop");
    }
    // Queued whatever the result: a statechart already in notReceiving ignores it, and a loop that
    // still holds the thread delays it until trReceive returns.
    gen(new evBarIntStop());
}

// Blocks the caller for both waits: the read timeout passes before the stop marker is written, the
// transfer timeout after it. The second wait has to cover one read period as well as the transfer,
// since the loop drains the port only that often. A code completed later is dropped by the next
// trStartReading.
BarBarcode16* BarInternalBarcodeReaderImpl::inGetLastStripId() {
    LUM_LOG_DEVINFO(0, L"BarInternalBarcodeReaderImpl::inGetLastStripId");
    plat::sleepMs(static_cast<uint32_t>(m_readTimeout));
    prWriteReadMarker(m_readStopMarker);
    // A wait for bytes on the wire: real time, whatever the clock's scale.
    std::this_thread::sleep_for(std::chrono::milliseconds(m_transferTimeout));
    // Copying and clearing share one lock, so a code that the loop stores at this moment is either
    // handed out now or kept, not lost between the two steps.
    std::lock_guard lock(m_lock);
    auto* copy = new BarBarcode16(m_lastStripId->getValue());
    m_lastStripId = std::make_unique<BarBarcode16>();
    return copy;
}

int BarInternalBarcodeReaderImpl::inGetReaderPosition() {
    return m_readerPosition;
}

ERHError* BarInternalBarcodeReaderImpl::inInitialise(AppSettings* settings) {
    PLA_INVARIANT(classInvariant());
    LUM_LOG_DEVINFO(0, L"BarInternalBarcodeReaderImpl::inInitialise");
    if (!PLA_REQUIRE(settings != nullptr)) {
        return configError();
    }
    return trInitialise(settings);
}

// The name holds until the next initialisation, which replaces it with the one from the settings.
void BarInternalBarcodeReaderImpl::inSetIniFileName(OMString name) {
    LUM_LOG_DEVINFO(0, L"BarInternalBarcodeReaderImpl::inSetIniFileName");
    m_iniFileName = name;
}

void BarInternalBarcodeReaderImpl::inStartReading() {
    PLA_INVARIANT(classInvariant());
    LUM_LOG_DEVINFO(0, L"BarInternalBarcodeReaderImpl::inStartReading");
    trStartReading();
}

OMString BarInternalBarcodeReaderImpl::getLastStripIdValue() const {
    std::lock_guard lock(m_lock);
    return m_lastStripId->getValue();
}

// ---------------------------------------------------------------- actions

ERHError* BarInternalBarcodeReaderImpl::trInitialise(AppSettings* settings) {
    // The start event comes last, after the values are checked, the port is open and the scanner
    // is programmed, so a failure on the way starts no loop. Each failure returns a new error
    // record.
    LUM_LOG_DEVINFO(0, L"BarInternalBarcodeReaderImpl::trInitialise");
    // A running loop reads the port and the assembler that are renewed below.
    switch (prStopReceiving()) {
    case LoopEnd::Stuck:
        LUM_LOG_ERROR(0, L"The receive loop of the bar code reader did not stop");
        return configError();
    case LoopEnd::Stopped:
        gen(new evBarIntStop()); // back to notReceiving before the next start
        break;
    case LoopEnd::NotRunning:
        break;
    }
    m_iniFileName = settings->getIntBarcodeIniFileName();
    LUM_LOG_DEVINFO(0, L"Using config file '%S'", m_iniFileName.getBuffer());

    CfgConfigHandler* config = CfgConfigHandler::instance();
    if (config == nullptr) {
        return configError();
    }
    const CfgIniSection ini(config, settings->getIniFilePath(), kSection, m_iniFileName);
    const OMString comPortName = ini.text("ComPortName");
    const int startMarker = ini.number("BarcodeStartMarker");
    const int stopMarker = ini.number("BarcodeStopMarker");
    const int illegalCodeMarker = ini.number("IllegalCodeMarker");
    m_readPeriod = ini.number("ReadPeriod");
    const int readStartMarker = ini.number("StartReadMarker");
    const int readStopMarker = ini.number("StopReadMarker");
    m_readTimeout = ini.number("ReadTimeout");
    m_transferTimeout = ini.number("TransferTimeout");
    m_readerPosition = ini.number("ReaderPosition");

    // Tested before the ranges, so that an absent key is logged as not found and not as an illegal
    // value.
    constexpr int kMissing = CfgConfigHandler::kMissingInt;
    if (comPortName.isEmpty() || startMarker == kMissing || stopMarker == kMissing ||
        illegalCodeMarker == kMissing || m_readPeriod == kMissing || readStartMarker == kMissing ||
        readStopMarker == kMissing || m_readTimeout == kMissing || m_transferTimeout == kMissing ||
        m_readerPosition == kMissing) {
        LUM_LOG_ERROR(0, L"Could not find value in section %S in file %S", kSection,
                      m_iniFileName.getBuffer());
        return configError();
    }
    // Both bounds are inclusive. The markers must fit into one byte because they are narrowed
    // below: a stop marker of 256 is refused here, where the cast would turn it into 0.
    const struct {
        int value;
        int low, high;
        const wchar_t* message;
    } ranges[] = {
        {startMarker, 0, 255, L"Illegal start marker for the bar code reader"},
        {stopMarker, 0, 255, L"Illegal stop marker for the bar code reader"},
        {illegalCodeMarker, 0, 255, L"Illegal code marker for the bar code reader"},
        {readStartMarker, 0, 255, L"Illegal read start marker for the bar code reader"},
        {readStopMarker, 0, 255, L"Illegal read stop marker for the bar code reader"},
        // A negative time would wait for ever, a period under 1 ms would poll
        // without a pause; the plate has positions 1 to 30.
        {m_readPeriod, 1, kMissing - 1, L"Illegal read period for the bar code reader"},
        {m_readTimeout, 0, kMissing - 1, L"Illegal read timeout for the bar code reader"},
        {m_transferTimeout, 0, kMissing - 1, L"Illegal transfer timeout for the bar code reader"},
        {m_readerPosition, 1, 30, L"Illegal reader position for the bar code reader"},
    };
    for (const auto& r : ranges) {
        if (r.value < r.low || r.value > r.high) {
            LUM_LOG_ERROR(0, L"%s", r.message);
            return configError();
        }
    }

    m_startMarker = static_cast<uint8_t>(startMarker);
    m_stopMarker = static_cast<uint8_t>(stopMarker);
    m_illegalCodeMarker = illegalCodeMarker;
    m_readStartMarker = static_cast<uint8_t>(readStartMarker);
    m_readStopMarker = static_cast<uint8_t>(readStopMarker);
    // Has to exist before the start event is queued: the loop uses the assembler without testing
    // the pointer.
    itsBarBarcodeData = std::make_unique<BarBarcodeData>(m_startMarker, m_stopMarker, m_illegalCodeMarker);
    m_comPortName = plat::widen(comPortName.getBuffer());

    if (!trInitComPort()) {
        LUM_LOG_ERROR(0, L"Could not initialize COM port");
        return new ERHError(kPortError, 1, 0);
    }
    if (!trInitBarcodeReader(m_startMarker, m_stopMarker)) {
        LUM_LOG_ERROR(0, L"Could not initialize bar code reader");
        return configError();
    }
    // Both flags are set before the event is queued. Set afterwards, the loop could find
    // m_receiving still false and end at once, or prStopReceiving could take a queued loop for
    // none.
    m_receiving = true;
    {
        std::lock_guard lock(m_loopMutex);
        m_loopActive = true;
    }
    gen(new evBarIntStartReceive());
    return nullptr;
}

bool BarInternalBarcodeReaderImpl::trInitComPort() {
    LUM_LOG_DEVINFO(0, L"BarInternalBarcodeReaderImpl::trInitComPort");
    return barscannerline::openPort(m_comPort, plat::narrow(m_comPortName));
}

bool BarInternalBarcodeReaderImpl::trInitBarcodeReader(uint8_t startMarker, uint8_t stopMarker) {
    LUM_LOG_DEVINFO(0, L"BarInternalBarcodeReaderImpl::trInitBarcodeReader");
    // The message carries the same two markers that the assembler looks for, in hex: a start
    // marker of 2 gives EA0102, one of 255 gives EA01FF. The extra byte holds the zero that
    // snprintf adds and that is not sent.
    char message[kSetupLength + 1];
    std::snprintf(message, sizeof(message), "\r$+$*\r$+CP0$-\r$+\rEA01%02X\rEA11%02X\rBK0\rAZ0\rAI11\r\r$-\r",
                  unsigned{startMarker}, unsigned{stopMarker});
    if (!barscannerline::writeSetUp(m_comPort, message, kSetupLength, kWriteTimeoutMs)) {
        return false;
    }
    // No answer is read from the scanner, so success means only that the message was written whole
    // and the settling time has passed.
    plat::sleepMs(kSetupSettleMs);
    return true;
}

void BarInternalBarcodeReaderImpl::trStartReading() {
    LUM_LOG_DEVINFO(0, L"BarInternalBarcodeReaderImpl::trStartReading");
    {
        // A code that came after the last collection belongs to no strip.
        std::lock_guard lock(m_lock);
        m_lastStripId = std::make_unique<BarBarcode16>();
    }
    // Written after the clearing: in the other order a quick answer to the marker could be wiped.
    prWriteReadMarker(m_readStartMarker);
}

// A failed or short write is logged but not returned; when the start marker is lost, the caller
// may notice nothing but an empty code.
void BarInternalBarcodeReaderImpl::prWriteReadMarker(uint8_t marker) {
    const long written = m_comPort.write(&marker, 1, kWriteTimeoutMs);
    if (written < 0) {
        LUM_LOG_ERROR(0, L"Failed to  write to COM port");
    } else if (written != 1) {
        LUM_LOG_ERROR(0, L"dwBytesToWrite!=dwBytesWritten when writing to COM port");
    }
}

void BarInternalBarcodeReaderImpl::trReceive() {
    LUM_LOG_DEVINFO(0, L"BarInternalBarcodeReaderImpl::trReceive");
    // Runs on the reader's thread as the action of the start event. Each pass sleeps one read
    // period and then empties the port, so a stop request is noticed after one period at the
    // latest, apart from the time a byte takes.
    while (m_receiving.load()) {
        plat::sleepMs(static_cast<uint32_t>(m_readPeriod));
        // With 20 bytes waiting, 20 calls return true and the 21st ends the pass. The flag is
        // tested before each byte, so a steady stream cannot hold up a stop.
        while (m_receiving.load() && prReadOneCharacter()) {
        }
    }
    // The port is closed before the loop is reported as ended, because the thread waiting in
    // prStopReceiving may open it again straight away.
    prCloseComPort();
    {
        std::lock_guard lock(m_loopMutex);
        m_loopActive = false;
    }
    m_loopEnded.notify_all();
}

bool BarInternalBarcodeReaderImpl::prReadOneCharacter() {
    uint8_t c = 0;
    // With a timeout of 0 the read does not wait. No byte and a failed read are treated alike: the
    // pass ends and the port is tried again after the next period.
    if (m_comPort.read(&c, 1, 0) != 1) {
        return false;
    }
    if (itsBarBarcodeData->addChar(static_cast<char>(c))) {
        OMString code;
        // The result is not tested: an invalid code gives the empty text, and setValue is left to
        // turn it down.
        itsBarBarcodeData->getBarcode(code);
        {
            // Only a valid strip barcode replaces the kept one.
            std::lock_guard lock(m_lock);
            // Of two valid codes in one read window the later one stays.
            m_lastStripId->setValue(code);
        }
        // The next code starts with nothing collected. No lock is needed, as only the loop touches
        // the assembler while it runs.
        itsBarBarcodeData =
            std::make_unique<BarBarcodeData>(m_startMarker, m_stopMarker, m_illegalCodeMarker);
    }
    return true;
}

void BarInternalBarcodeReaderImpl::prCloseComPort() {
    LUM_LOG_DEVINFO(0, L"BarInternalBarcodeReaderImpl::prCloseComPort");
    if (m_comPort.isOpen()) {
        m_comPort.close();
    }
}

BarInternalBarcodeReaderImpl::LoopEnd BarInternalBarcodeReaderImpl::prStopReceiving() {
    m_receiving = false;
    std::unique_lock lock(m_loopMutex);
    // m_receiving was cleared just above and says nothing any more; this flag also covers a loop
    // whose start event is still in the queue.
    if (!m_loopActive) {
        return LoopEnd::NotRunning;
    }
    // The loop notices within one read period; a start event still queued
    // runs its loop once and ends it at once. Generous for a loaded machine.
    const auto limit = plat::realDuration(static_cast<uint64_t>(m_readPeriod) * 4) + std::chrono::seconds(10);
    // The predicate is tested under the mutex, so an early wake-up or a notification sent before
    // the wait does no harm. With a read period of 100 ms and an unscaled clock the limit is 400
    // ms plus 10 s.
    return m_loopEnded.wait_for(lock, limit, [this] { return !m_loopActive; }) ? LoopEnd::Stopped
                                                                               : LoopEnd::Stuck;
}
