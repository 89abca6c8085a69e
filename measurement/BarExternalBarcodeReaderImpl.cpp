/*
 * Reads framed codes from a serial scanner and hands the completed ones to a registered callback.
 * Initialisation runs on the caller's thread: it stops an earlier receive loop, loads and checks
 * the ini values, opens the port, programs the scanner and queues the event that starts the loop
 * on the reader's thread. The loop drains the port into the assembler after each pause and closes
 * the port when it ends. The threads share m_receiving, the wish to run, and m_loopActive, guarded
 * by m_loopLock, which stays true until the loop has let go of the port and the assembler.
 */
#include "BarExternalBarcodeReaderImpl.h"

#include "BarExternalBarcodeReaderCbif.h"

#include "barbarcode16.h"
#include "barbarcodedata.h"
#include "barbarcodetext.h"
#include "barscannerline.h"

#include "LumLog.h"
#include "appsettings.h"
#include "cfgconfighandler.h"
#include "cfginisection.h"
#include "erherror.h"
#include "placontract.h"

#include "plat/clock.h"
#include "plat/text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr const char* kSection = "Initializations";

ERHError* configError() {
    return new ERHError(BarExternalBarcodeReaderImpl::kConfigError, 1, 0);
}

} // namespace

BarExternalBarcodeReaderImpl::BarExternalBarcodeReaderImpl(OMThread* /*activeContext*/) {}

BarExternalBarcodeReaderImpl::~BarExternalBarcodeReaderImpl() {
    // A running loop holds the thread: end it, then the thread.
    m_receiving.store(0);
    {
        // The empty locked section closes a gap: a loop that has just found m_receiving still set,
        // but is not asleep yet, holds this lock. Without waiting for it, the notification could
        // come before the sleep and be lost, and the loop would sleep out its read period.
        std::lock_guard lock(m_loopLock);
    }
    m_loopChanged.notify_all();
    stopThread();
    std::lock_guard lock(m_portLock);
    m_comPort.close();
}

bool BarExternalBarcodeReaderImpl::classInvariant() const {
    const void* self = this;
    PLA_CHECK("Assert", self != nullptr, "this != 0");
    return true;
}

// ---------------------------------------------------------------- requests

void BarExternalBarcodeReaderImpl::inDeinitialise() {
    LUM_LOG_DEVINFO(0, L"BarExternalBarcodeReaderImpl::inDeinitialise");
    // A stuck loop is logged and the stop event is queued all the same, so it is waiting when the
    // loop does release the thread.
    if (prStopReceiving() == LoopEnd::Stuck) {
        LUM_LOG_ERROR(0, L"The receive loop of the bar code reader did not stop");
    }
    gen(new evBarExtStop());
}

ERHError* BarExternalBarcodeReaderImpl::inInitialise(AppSettings* settings) {
    PLA_INVARIANT(classInvariant());
    LUM_LOG_DEVINFO(0, L"BarExternalBarcodeReaderImpl::inInitialise");
    if (!PLA_REQUIRE(settings != NULL)) {
        return configError();
    }
    return trInitialise(settings);
}

void BarExternalBarcodeReaderImpl::inSetBarcodeReaderActive(bool active) {
    LUM_LOG_DEVINFO(0, L"BarExternalBarcodeReaderImpl::inSetBarcodeReaderActive");
    // Gates delivery, not reading: while false, the loop still drains the port and assembles
    // codes, but drops the completed ones.
    m_barcodeReaderActive.store(active);
}

void BarExternalBarcodeReaderImpl::inRegisterCaller(BarExternalBarcodeReaderCbif* pCaller) {
    // A null caller is refused and the earlier registration stays in force.
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL")) {
        return;
    }
    itsBarExternalBarcodeReaderCbif.store(pCaller);
}

void BarExternalBarcodeReaderImpl::inSetIniFileName(OMString name) {
    LUM_LOG_DEVINFO(0, L"BarExternalBarcodeReaderImpl::inSetIniFileName");
    setInitFilename(name);
}

bool BarExternalBarcodeReaderImpl::isComPortOpen() const {
    std::lock_guard lock(m_portLock);
    return m_comPort.isOpen();
}

OMString BarExternalBarcodeReaderImpl::getInitFilename() const {
    std::lock_guard lock(m_nameLock);
    return m_initFilename;
}

void BarExternalBarcodeReaderImpl::setInitFilename(OMString name) {
    std::lock_guard lock(m_nameLock);
    m_initFilename = name;
}

std::wstring BarExternalBarcodeReaderImpl::getComPortName() const {
    std::lock_guard lock(m_nameLock);
    return m_comPortName;
}

void BarExternalBarcodeReaderImpl::setComPortName(std::wstring name) {
    std::lock_guard lock(m_nameLock);
    m_comPortName = std::move(name);
}

// ---------------------------------------------------------------- initialisation

ERHError* BarExternalBarcodeReaderImpl::trInitialise(AppSettings* settings) {
    LUM_LOG_DEVINFO(0, L"BarExternalBarcodeReaderImpl::trInitialise");
    // A running loop reads the port and the assembler renewed below.
    switch (prStopReceiving()) {
    // A stuck loop may still be using the port and the assembler, so nothing is touched.
    case LoopEnd::Stuck:
        LUM_LOG_ERROR(0, L"The receive loop of the bar code reader did not stop");
        return configError();
    case LoopEnd::Stopped:
        gen(new evBarExtStop()); // back to idle before the next start
        break;
    case LoopEnd::NotRunning:
        break;
    }
    // The name from the settings replaces one given earlier through inSetIniFileName.
    const OMString fileName = settings->getExtBarcodeIniFileName();
    setInitFilename(fileName);
    LUM_LOG_DEVINFO(0, L"Using config file '%S'", fileName.getBuffer());

    CfgConfigHandler* config = CfgConfigHandler::instance();
    if (config == nullptr) {
        return configError();
    }
    const CfgIniSection ini(config, settings->getIniFilePath(), kSection, fileName);
    const OMString comPortName = ini.text("ComPortName");
    const int startMarker = ini.number("BarcodeStartMarker");
    const int stopMarker = ini.number("BarcodeStopMarker");
    const int illegalCodeMarker = ini.number("IllegalCodeMarker");
    m_readPeriod.store(ini.number("ReadPeriod"));
    const int beeperIntensity = ini.number("BeeperIntensity");

    constexpr int kMissing = CfgConfigHandler::kMissingInt;
    if (comPortName.isEmpty() || startMarker == kMissing || stopMarker == kMissing ||
        illegalCodeMarker == kMissing || m_readPeriod.load() == kMissing) {
        LUM_LOG_ERROR(0, L"Could not find value in section %S in file %S", kSection, fileName.getBuffer());
        return configError();
    }
    // The beeper key is optional: when it is missing, the stored intensity stays as it was, 0 for
    // a new object.
    if (beeperIntensity != kMissing) {
        if (beeperIntensity < 0 || beeperIntensity > 3) {
            LUM_LOG_ERROR(0, L"Illegal beeper intensity for the bar code reader");
            return configError();
        }
        m_beeperIntensity.store(beeperIntensity);
    }
    const struct {
        int value;
        const wchar_t* message;
    } markers[] = {
        {startMarker, L"Illegal start marker for the bar code reader"},
        {stopMarker, L"Illegal stop marker for the bar code reader"},
        {illegalCodeMarker, L"Illegal code marker for the bar code reader"},
    };
    for (const auto& m : markers) {
        // A marker must fit one byte, as it is stored as uint8_t and sent as two hex digits: 255
        // goes out as FF, while 256 would be cut to 0 by the cast.
        if (m.value < 0 || m.value > 255) {
            LUM_LOG_ERROR(0, L"%s", m.message);
            return configError();
        }
    }
    // A negative period would make the deinitialisation's wait meaningless.
    if (m_readPeriod.load() < 0) {
        LUM_LOG_ERROR(0, L"Illegal read period for the bar code reader");
        return configError();
    }

    m_startMarker.store(static_cast<uint8_t>(startMarker));
    m_stopMarker.store(static_cast<uint8_t>(stopMarker));
    m_illegalCodeMarker.store(static_cast<uint8_t>(illegalCodeMarker));
    // Has to follow the three stores above, because it reads the markers back from the members.
    prRenewAssembler();
    setComPortName(plat::widen(comPortName.getBuffer()));

    if (!trInitComPort()) {
        LUM_LOG_ERROR(0, L"Could not initialize COM port");
        prCloseComPort(); // no loop polls it: a later initialisation may open it
        return new ERHError(kPortError, 1, 0);
    }
    if (!trInitBarcodeReader(m_startMarker.load(), m_stopMarker.load(), m_beeperIntensity.load())) {
        LUM_LOG_ERROR(0, L"Could not initialize bar code reader");
        prCloseComPort();
        return configError();
    }
    // Both flags go up before the event is queued. With m_receiving still 0 the loop would end at
    // once; with m_loopActive still false a stop request would answer NotRunning although a start
    // is queued.
    m_receiving.store(1);
    {
        std::lock_guard lock(m_loopLock);
        m_loopActive = true;
    }
    gen(new evBarExtStartReceive());
    return nullptr;
}

bool BarExternalBarcodeReaderImpl::trInitComPort() {
    PLA_INVARIANT(classInvariant());
    LUM_LOG_DEVINFO(0, L"BarExternalBarcodeReaderImpl::trInitComPort");
    // The name is copied out under its own lock before the port lock is taken, so the two are not
    // nested.
    const std::string name = plat::narrow(getComPortName());
    std::lock_guard lock(m_portLock);
    return barscannerline::openPort(m_comPort, name);
}

bool BarExternalBarcodeReaderImpl::trInitBarcodeReader(uint8_t startMarker, uint8_t stopMarker,
                                                       int beeperIntensity) {
    LUM_LOG_DEVINFO(0, L"BarExternalBarcodeReaderImpl::trInitBarcodeReader");
    char message[kSetUpLength + 1];
    // The fixed field widths make the text exactly kSetUpLength characters: start marker 2, stop
    // marker 3 and intensity 1 give EA0102, EA1103 and BG1, 34 characters in all plus the
    // terminator. The mask holds the intensity to one hex digit; a second digit would cost the
    // message its last character.
    std::snprintf(message, sizeof(message), "\r$+CP0$-\r$+\rEA01%02X\rEA11%02X\rBG%1X\r\r$-\r", unsigned{startMarker},
                  unsigned{stopMarker}, static_cast<unsigned>(beeperIntensity) & 0xFu);
    bool written;
    {
        // Held for the write alone, so isComPortOpen does not block through the settle pause
        // below.
        std::lock_guard lock(m_portLock);
        written = barscannerline::writeSetUp(m_comPort, message, kSetUpLength, kWriteTimeoutMs);
    }
    if (!written) {
        return false;
    }
    // Holds up the caller of inInitialise, so that the loop starts after the scanner's settling
    // time.
    plat::sleepMs(kSetUpSettleMs);
    return true;
}

// ---------------------------------------------------------------- receiving

void BarExternalBarcodeReaderImpl::trReceive() {
    PLA_INVARIANT(classInvariant());
    LUM_LOG_DEVINFO(0, L"BarExternalBarcodeReaderImpl::trReceive");
    while (m_receiving.load() != 0) {
        // The pause comes before the first read. A stop request cuts it short, hence the second
        // look at the flag.
        prWaitReadPeriod();
        if (m_receiving.load() == 0) {
            break;
        }
        // A scanner that sends without pause cannot keep the loop from its end.
        while (m_receiving.load() != 0 && prReadOneCharacter()) {
        }
        // A pass counts once a read has brought no byte or a stop has ended the draining.
        m_polls.fetch_add(1);
    }
    // Closed before m_loopActive drops: whoever waits in prStopReceiving may open the port again
    // as soon as the flag is false.
    prCloseComPort();
    {
        std::lock_guard lock(m_loopLock);
        m_loopActive = false;
    }
    m_loopChanged.notify_all();
}

void BarExternalBarcodeReaderImpl::prWaitReadPeriod() {
    // Below 1 ms the loop still pauses a millisecond rather than spin.
    const int period = std::max(1, m_readPeriod.load());
    std::unique_lock lock(m_loopLock);
    // The predicate covers wake-ups without cause, and a stop that came before the wait began
    // returns without sleeping.
    m_loopChanged.wait_until(lock, plat::deadlineAfter(static_cast<uint64_t>(period)),
                             [this] { return m_receiving.load() == 0; });
}

bool BarExternalBarcodeReaderImpl::prReadOneCharacter() {
    PLA_INVARIANT(classInvariant());
    uint8_t c = 0;
    long n;
    {
        // The lock covers a single read, so other threads can reach the port between characters.
        std::lock_guard lock(m_portLock);
        n = m_comPort.read(&c, 1, 0);
    }
    // A failed read counts as a read without a byte: the next pass tries again.
    if (n != 1) {
        return false;
    }
    // The return value says that a byte was consumed, not that a code is complete, so draining
    // goes on through the middle of a code.
    if (!itsBarBarcodeData->addChar(static_cast<char>(c))) {
        return true;
    }
    OMString code;
    itsBarBarcodeData->getBarcode(code);
    // Loaded once, so the null check and the call use the same pointer. The callback runs on the
    // reader's thread with none of this class's locks held.
    BarExternalBarcodeReaderCbif* receiver = itsBarExternalBarcodeReaderCbif.load();
    if (m_barcodeReaderActive.load() && receiver != nullptr) {
        auto strip = std::make_unique<BarBarcode16>(code);
        auto text = std::make_unique<BarBarcodeText>(code);
        // The strip form wins when a code is valid as both. release() hands the object to the
        // receiver, the other one is freed here, and a code valid as neither is dropped without a
        // report.
        if (strip->isValueValid()) {
            receiver->icBarcode16Read(strip.release());
        } else if (text->isValueValid()) {
            receiver->icBarcodeTextRead(text.release());
        }
    }
    // Every code starts from an empty assembler.
    prRenewAssembler();
    return true;
}

// Takes no lock: it runs on the loop's own thread or, during initialisation, while no loop is
// active.
void BarExternalBarcodeReaderImpl::prRenewAssembler() {
    itsBarBarcodeData =
        std::make_unique<BarBarcodeData>(m_startMarker.load(), m_stopMarker.load(), m_illegalCodeMarker.load());
}

void BarExternalBarcodeReaderImpl::prCloseComPort() {
    LUM_LOG_DEVINFO(0, L"BarExternalBarcodeReaderImpl::prCloseComPort");
    std::lock_guard lock(m_portLock);
    m_comPort.close();
}

// Must not be called from the reader's own thread, for instance inside a callback: it would wait
// for the very loop it holds up until the limit runs out. The flag is cleared before the lock is
// taken, so the loop either sees it at its next check or is already asleep and gets the
// notification.
BarExternalBarcodeReaderImpl::LoopEnd BarExternalBarcodeReaderImpl::prStopReceiving() {
    m_receiving.store(0);
    std::unique_lock lock(m_loopLock);
    m_loopChanged.notify_all();
    if (!m_loopActive) {
        return LoopEnd::NotRunning;
    }
    // The loop ends at once when woken, after a pass under way; a start
    // event still queued runs its loop and ends it at once. Generous for a
    // loaded machine.
    const auto limit =
        plat::realDuration(2 * static_cast<uint64_t>(std::max(0, m_readPeriod.load()))) + std::chrono::seconds(10);
    // With a read period of 100 the limit is the real duration of 200 plus ten seconds. The clamp
    // to 0 keeps a negative period, possible through setReadPeriod, from becoming a huge unsigned
    // number. Waiting releases the lock, which lets the loop clear m_loopActive.
    return m_loopChanged.wait_for(lock, limit, [this] { return !m_loopActive; }) ? LoopEnd::Stopped : LoopEnd::Stuck;
}
