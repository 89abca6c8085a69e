/*
 * Drives the built-in printer over one serial port in two directions. Print calls compose a record
 * in a shared line buffer and write it on the caller's thread, while a loop on the object's own
 * thread reads status bytes and turns them into error records for the receiver. inInitialise
 * copies the format, opens the port, sends the set-up bytes and queues the event that starts the
 * loop. inStopReading clears the reading flag, waits for the loop to end and queues the event back
 * to Idle. Where both locks are needed, the print lock is taken before the port lock.
 */
#include "PriInternalPrinterReader.h"

#include "PriEvents.h"
#include "PriInternalPrinterReaderCbif.h"
#include "PriPrintData.h"
#include "PriPrinterFormat.h"
#include "PriRecordComposer.h"

#include "LumLog.h"
#include "erherror.h"
#include "placontract.h"

#include "plat/clock.h"
#include "plat/text.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kDc2 = 0x12;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr int kSetUpFailedCode = 15000;
constexpr int kPortFailedCode = 15001;
// Also returned for null print data and for a record that does not fit the line buffer, so the
// code alone does not prove that the port failed.
constexpr int kWriteFailedCode = 15002;
// The printer has taken a result record when this wait is over.
constexpr uint32_t kResultRecordWaitMs = 1000;

} // namespace

PriInternalPrinterReader::PriInternalPrinterReader(OMThread* /*activeContext*/) {
    setDeleteAtEnd(false); // a part of the internal printer, which deletes it
    setThread(this, 1);
}

PriInternalPrinterReader::~PriInternalPrinterReader() {
    // A running status loop keeps the thread: end it before the thread goes.
    m_reading.store(0);
    {
        // Passing through the lock orders the cleared flag against the check in waitReadPeriod:
        // the loop either sees 0 before it sleeps or is already asleep when the notify comes.
        // Without it the wake-up could fall between check and sleep.
        std::lock_guard lock(m_wakeLock);
    }
    m_wake.notify_all();
    // The loop uses both the port and the receiver, so the thread goes first and those two after
    // it.
    stopThread();
    prCloseComPort();
    itsPriInternalPrinterReaderCbif.store(nullptr);
}

bool PriInternalPrinterReader::classInvariant() const {
    const void* self = this;
    PLA_CHECK("Assert", self != nullptr, "this != 0");
    return true;
}

int PriInternalPrinterReader::startBehavior() {
    int started = PLAReactive::startBehavior();
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

// --- statechart ---

void PriInternalPrinterReader::enterDefaultState() {
    enterIdle();
}

// Returns 1 when the present state consumed the event and 0 when it did not. A stop event in Idle
// or a start event in Reading therefore changes nothing.
int PriInternalPrinterReader::dispatchEvent(OMEventId /*id*/) {
    switch (m_state) {
    case State::Idle:
        if (isEvent(evStartReading::classId)) {
            // Reading is the state while the loop runs; the loop keeps this
            // thread until the reading flag is cleared.
            exitIdle();
            enterReading();
            // evStopReading cannot end this call, since it is dispatched on the same thread and
            // waits until the loop has returned. Only the reading flag ends the loop; the event
            // then just moves the state.
            trReadLoop();
            return 1;
        }
        break;
    case State::Reading:
        if (isEvent(evStopReading::classId)) {
            exitReading();
            enterIdle();
            return 1;
        }
        break;
    case State::None:
        break;
    }
    return 0;
}

int PriInternalPrinterReader::getActiveState() {
    return static_cast<int>(m_state);
}

void PriInternalPrinterReader::enterIdle() {
    setState(State::Idle);
}

void PriInternalPrinterReader::enterReading() {
    setState(State::Reading);
}

void PriInternalPrinterReader::setState(State state) {
    m_state = state;
    // dispatchEvent works on the plain copy; this atomic one lets readerState be asked from
    // another thread without a lock.
    m_published.store(state);
}

// --- initialisation ---

ERHError* PriInternalPrinterReader::inInitialise(PriInternalPrinterReaderCbif* pCaller, OMString portName,
                                                 int readPeriod, PriPrinterFormat* pPrinterFormat) {
    PLA_INVARIANT(classInvariant());
    // Both arguments are checked before either is acted on, so two nulls are both reported.
    // Nothing has been changed yet when 15000 is returned here.
    const bool caller = PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL");
    const bool format = PLA_CHECK("Require", pPrinterFormat != nullptr, "pPrinterFormat!=NULL");
    if (!caller || !format) {
        return new ERHError(kSetUpFailedCode, 1, 0);
    }
    return trInitialise(pCaller, portName, readPeriod, pPrinterFormat);
}

ERHError* PriInternalPrinterReader::trInitialise(PriInternalPrinterReaderCbif* pCaller, OMString portName,
                                                 int readPeriod, PriPrinterFormat* pPrinterFormat) {
    // Stored before the loop can start, so that the first status found already has a receiver.
    itsPriInternalPrinterReaderCbif.store(pCaller);
    {
        // One hold of the lock for the whole copy keeps a print operation from mixing old widths
        // with new prompts.
        std::lock_guard lock(m_printLock);
        m_portName = plat::widen(portName.getBuffer());
        m_readPeriod.store(readPeriod);
        m_dateAndTimeSize = pPrinterFormat->getDateAndTimeSize();
        m_userPrompt = pPrinterFormat->getUserPrompt();
        m_operatorSize = pPrinterFormat->getOperatorSize();
        m_testPrompt = pPrinterFormat->getTestPrompt();
        m_testNameSize = pPrinterFormat->getTestNameSize();
        m_patIdPrompt = pPrinterFormat->getPatIdPrompt();
        m_patientIdSize = pPrinterFormat->getPatientIdSize();
        m_resultPrompt = pPrinterFormat->getResultPrompt();
        m_testResultIndexSize = pPrinterFormat->getTestResultIndexSize();
        m_testResultSize = pPrinterFormat->getTestResultSize();
        m_numberOfLinesAdvance = pPrinterFormat->getNumberOfLinesAdvance();
        m_positionSize = pPrinterFormat->getPositionSize();
        m_stripIdPrompt = pPrinterFormat->getStripIdPrompt();
        m_stripIdSize = pPrinterFormat->getStripIdSize();
    }
    if (!trInitComPort()) {
        LUM_LOG_ERROR(0, L"Could not initialize COM port");
        return new ERHError(kPortFailedCode, 1, 0);
    }
    // Spacing, font and density are sent once and not kept in this object; changing them takes
    // another initialisation.
    if (!trInitPrinter(pPrinterFormat->getCharacterSpacing(), pPrinterFormat->getFontSize(),
                       pPrinterFormat->getLineSpacing(), pPrinterFormat->getPrintDensity())) {
        LUM_LOG_ERROR(0, L"Could not initialize printer");
        // Nobody polls this port: let a later initialisation open it again.
        prCloseComPort();
        return new ERHError(kSetUpFailedCode, 1, 0);
    }
    // The flag and m_loopActive must be set before the event is queued. With the flag still 0 the
    // loop would end at once, and with m_loopActive still false a stop that overtakes the event
    // would not wait for the loop.
    m_reading.store(1);
    {
        std::lock_guard lock(m_wakeLock);
        m_loopActive = true;
    }
    gen(new evStartReading());
    return nullptr;
}

bool PriInternalPrinterReader::trInitComPort() {
    const std::string name = plat::narrow(getPortName()); // before the port lock: the print lock comes first
    std::unique_lock lock(m_portLock);
    if (!m_port.open(name)) {
        LUM_LOG_ERROR(0, L"Failed to open Comport");
        return false;
    }
    // Reads return at once with what has arrived (the port's reads take
    // their wait with each call); no event mask is needed on this platform.
    plat::LineSettings line;
    // One byte takes 10 bits on the line (start, 8 data, stop), so about 960 bytes go out per
    // second: a 96-byte record needs about 0.1 s, far below the write limit of 10 s.
    line.baudRate = 9600;
    line.dataBits = 8;
    line.parity = plat::Parity::None;
    line.stopBits = 1;
    line.hardwareFlowControl = true; // CTS output flow, RTS handshake
    line.dtr = plat::ModemLine::Off;
    if (!m_port.configure(line)) {
        LUM_LOG_ERROR(0, L"Failed to SetCommState");
        m_port.close();
        return false;
    }
    return true;
}

bool PriInternalPrinterReader::trInitPrinter(int characterSpacing, int fontSize, int lineSpacing,
                                             int printDensity) {
    std::lock_guard lock(m_printLock);
    // Each setting travels as one byte, so only the low eight bits count: 140 goes out as 0x8C,
    // but 300 would go out as 44.
    auto low = [](int value) { return static_cast<uint8_t>(value & 0xFF); };
    PriRecordComposer setUp(m_lineBuffer.data(), m_lineBuffer.size(), 0);
    setUp.bytes({kEsc, 0x20, low(characterSpacing), kDc2, 0x46, low(fontSize), kEsc, 0x41, low(lineSpacing), kDc2,
                 0x7E, low(printDensity), kDc2, 0x65, 0x01});
    return writeBuffer(setUp.length()) == Written::All;
}

// --- records ---

PriInternalPrinterReader::Written PriInternalPrinterReader::writeBuffer(std::size_t length) {
    long written;
    {
        // Shared, so that a long write does not hold up the status reads. Two writes cannot meet
        // here, because the callers hold the print lock, which also guards the buffer being sent.
        std::shared_lock port(m_portLock);
        written = m_port.write(m_lineBuffer.data(), length, kWriteTimeoutMs);
    }
    if (written < 0) {
        LUM_LOG_ERROR(0, L"Failed to write to COM port");
        return Written::Failed;
    }
    if (static_cast<std::size_t>(written) != length) {
        LUM_LOG_ERROR(0, L"Failed to write all data to COM port");
        return Written::Short;
    }
    return Written::All;
}

ERHError* PriInternalPrinterReader::writeRecord(std::size_t length) {
    // A failed and a short write give the same 15002; only the log tells them apart. The caller
    // owns the returned error.
    return writeBuffer(length) == Written::All ? nullptr : new ERHError(kWriteFailedCode, 1, 0);
}

// Asked once after composing and before writing, so no byte of a cut record reaches the port.
ERHError* PriInternalPrinterReader::refuseCut(const PriRecordComposer& record) {
    // A cut record would print without its last columns as if whole.
    if (!record.wasCut()) {
        return nullptr;
    }
    LUM_LOG_ERROR(0, L"The record does not fit the printer's line of %d bytes", PriPrinterIni::kLineBufferSize);
    return new ERHError(kWriteFailedCode, 1, 0);
}

ERHError* PriInternalPrinterReader::printResult(PriPrintData* pData) {
    if (!PLA_CHECK("Require", pData != nullptr, "pData!=NULL")) {
        return new ERHError(kWriteFailedCode, 1, 0);
    }
    std::lock_guard lock(m_printLock);
    // The record end and "double width off" always find room.
    PriRecordComposer record(m_lineBuffer.data(), m_lineBuffer.size(), 7);
    record.column(pData->getDateAndTime(), m_dateAndTimeSize);
    record.bytes({' '});
    record.prompt(m_userPrompt);
    record.bytes({' '});
    record.column(pData->getOperator(), m_operatorSize);
    record.bytes({' '});
    record.prompt(m_testPrompt);
    record.bytes({' '});
    record.column(pData->getTestName(), m_testNameSize);
    // The two lines are measured apart, so each is printed as its own line.
    record.bytes({kLineFeed, kCarriageReturn});
    record.prompt(m_patIdPrompt);
    record.bytes({' '});
    record.column(pData->getPatientId(), m_patientIdSize);
    record.bytes({' '});
    record.prompt(m_resultPrompt);
    record.bytes({' '});
    // The widths pair crosswise with the names: the index takes m_testResultSize, the result takes
    // m_testResultIndexSize. PriPrinterIni::test counts the line the same way, with the second
    // width in double-width characters, so both places must change together.
    record.column(pData->getIndex(), m_testResultSize);
    record.bytes({' '});
    // Double width from here on: with a 12-dot font and no extra spacing, a character takes 24
    // dots instead of 12.
    record.bytes({kEsc, 'W', 0x01});
    record.column(pData->getResult(), m_testResultIndexSize);
    // Three bytes end double width and four make two line ends: the 7 held back in the
    // constructor. The two must stay equal.
    record.close({kEsc, 'W', 0x00, kLineFeed, kCarriageReturn, kLineFeed, kCarriageReturn});
    if (ERHError* cut = refuseCut(record)) {
        return cut;
    }
    ERHError* error = writeRecord(record.length());
    if (error == nullptr) {
        // The print lock is still held, so the next record waits out this second as well, as do
        // the getters and setters that take that lock.
        plat::sleepMs(kResultRecordWaitMs);
    }
    return error;
}

ERHError* PriInternalPrinterReader::printRunListEntry(PriPrintData* pData) {
    if (!PLA_CHECK("Require", pData != nullptr, "pData!=NULL")) {
        return new ERHError(kWriteFailedCode, 1, 0);
    }
    std::lock_guard lock(m_printLock);
    PriRecordComposer record(m_lineBuffer.data(), m_lineBuffer.size(), 4);
    // No blank follows the position, so the prompt starts right after its column. With widths 3,
    // 10, 8 and 12 and three prompts of 2 characters, the entry is 28 + 3 + 15 + 4 = 50 bytes, as
    // runListRecordLength counts it.
    record.column(pData->getPosition(), m_positionSize);
    record.prompt(m_patIdPrompt);
    record.bytes({' '});
    record.column(pData->getPatientId(), m_patientIdSize);
    record.bytes({' '});
    record.prompt(m_testPrompt);
    record.bytes({' '});
    record.column(pData->getTestName(), m_testNameSize);
    record.bytes({kLineFeed, kCarriageReturn, ' '});
    record.prompt(m_stripIdPrompt);
    record.bytes({' '});
    record.column(pData->getStripId(), m_stripIdSize);
    record.close({kLineFeed, kCarriageReturn, kLineFeed, kCarriageReturn});
    if (ERHError* cut = refuseCut(record)) {
        return cut;
    }
    return writeRecord(record.length());
}

ERHError* PriInternalPrinterReader::advancePaper() {
    std::lock_guard lock(m_printLock);
    PriRecordComposer advance(m_lineBuffer.data(), m_lineBuffer.size(), 0);
    // The setter takes any number, so the count is limited here: -2 gives no carriage return, 5
    // gives five, and a count above the buffer size gives one full buffer.
    const int lines = std::clamp(m_numberOfLinesAdvance, 0, PriPrinterIni::kLineBufferSize);
    for (int i = 0; i < lines; ++i) {
        advance.bytes({kCarriageReturn});
    }
    return writeRecord(advance.length());
}

// --- status ---

void PriInternalPrinterReader::inStopReading() {
    // Must be called from a thread other than the reader's. Inside icPrinterError, for example,
    // the loop could not finish while this waits, and the wait would run to its limit.
    PLA_INVARIANT(classInvariant());
    m_reading.store(0);
    {
        std::lock_guard lock(m_wakeLock);
    }
    m_wake.notify_all();
    // Doubled in 64 bits because 2,000,000,000 ms becomes 4,000,000,000, more than a 32-bit int
    // holds. A negative period counts as 0.
    const uint64_t wait = 2 * static_cast<uint64_t>(std::max(0, m_readPeriod.load()));
    plat::sleepMs(static_cast<uint32_t>(std::min<uint64_t>(wait, std::numeric_limits<uint32_t>::max())));
    // A loop held up longer (a loaded machine, a write holding the port)
    // would otherwise close the port of the next initialisation.
    {
        std::unique_lock lock(m_wakeLock);
        // Waits at most 20 s: a writer may hold the port for its 10 s before the loop can close
        // it, and 10 s are added. Returns at once when no loop is active.
        m_wake.wait_for(lock, std::chrono::milliseconds(kWriteTimeoutMs) + std::chrono::seconds(10),
                        [this] { return !m_loopActive; });
    }
    gen(new evStopReading());
}

void PriInternalPrinterReader::waitReadPeriod() {
    const int period = std::max(0, m_readPeriod.load());
    if (period == 0) {
        plat::yieldThread();
        return;
    }
    std::unique_lock lock(m_wakeLock);
    // The deadline is fixed once, so a wake-up without cause neither ends nor lengthens the sleep.
    m_wake.wait_until(lock, plat::deadlineAfter(static_cast<uint64_t>(period)),
                      [this] { return m_reading.load() == 0; });
}

void PriInternalPrinterReader::trReadLoop() {
    while (m_reading.load() == 1) {
        waitReadPeriod();
        if (m_reading.load() != 1) {
            break;
        }
        // A printer that sends without pause cannot keep the loop from its stop.
        while (m_reading.load() == 1 && prReadStatus()) {
        }
        m_polls.fetch_add(1);
    }
    // Closed before m_loopActive is cleared: whoever waits on that flag may open the port again
    // straight away.
    prCloseComPort();
    {
        std::lock_guard lock(m_wakeLock);
        m_loopActive = false;
    }
    m_wake.notify_all();
}

// True asks the loop to read on; false ends this poll, either because no byte was read or because
// the status was an unlisted one.
bool PriInternalPrinterReader::prReadStatus() {
    uint8_t status = 0;
    long n;
    {
        std::shared_lock port(m_portLock);
        n = m_port.read(&status, 1, 0);
    }
    if (n != 1) {
        return false;
    }
    // Both bits must be set. Tested before paper out, so 0x83, which matches both masks, is
    // reported as an open door only.
    if ((status & 0x82) == 0x82) {
        if (!m_doorOpenReported) {
            m_doorOpenReported = true;
            report(15004, 2, L"Printer door is open");
        }
        return true;
    }
    if ((status & 0x81) == 0x81) {
        if (!m_paperOutReported) {
            m_paperOutReported = true;
            report(15003, 2, L"Printer out of paper");
        }
        return true;
    }
    // The sequence 0x82, 0x82, 0, 0x82 thus reports the door twice: the second byte is held back,
    // the fourth is not.
    if (status == 0) {
        m_doorOpenReported = false;
        m_paperOutReported = false;
        m_printerErrorReported = false;
        return true;
    }
    if (!m_printerErrorReported) {
        m_printerErrorReported = true;
        report(15002, 0, L"Printer error");
    }
    return false;
}

void PriInternalPrinterReader::report(int code, int param2, const wchar_t* text) {
    ERHError* error = new ERHError(code, 1, param2);
    LUM_LOG_ERROR(0, L"%s", text);
    // Loaded once, so the test and the call use the same pointer. No lock of this class is held
    // during the call.
    if (PriInternalPrinterReaderCbif* receiver = itsPriInternalPrinterReaderCbif.load()) {
        receiver->icPrinterError(error);
    } else {
        delete error;
    }
}

void PriInternalPrinterReader::prCloseComPort() {
    // Waits for a running read or write to finish. The destructor comes here even after the loop
    // has already closed the port.
    std::unique_lock lock(m_portLock);
    m_port.close();
}
