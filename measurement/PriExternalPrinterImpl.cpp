/*
 * Prints result and run list records on a printer port. Initialisation keeps the ini file's
 * prompts and sizes and tests them; a print then takes the lock, opens the port if needed, lets a
 * layout method fill the line buffer and sends it in one write. A job runs as isPrinterConnected,
 * the print calls, then feedPaper: the connection test closes the port, which makes the next print
 * open it again and send ESC E. Buffer, port and ini values are shared between threads, so
 * initialising, testing and printing hold m_lock.
 */
#include "PriExternalPrinterImpl.h"

#include "PriEvents.h"
#include "PriPrintData.h"
#include "PriRecordComposer.h"

#include "LumLog.h"
#include "appsettings.h"
#include "erherror.h"
#include "placontract.h"

#include "plat/text.h"

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kFormFeed = 0x0C;
// 15001 is returned only when the port cannot be opened; 15002 covers null print data, a record
// that is too long and a failed or short write.
constexpr int kNotConnectedCode = 15001;
constexpr int kWriteFailedCode = 15002;

} // namespace

PriExternalPrinterImpl::PriExternalPrinterImpl() = default;

PriExternalPrinterImpl::~PriExternalPrinterImpl() {
    // The thread has to end here, while the members still exist; they are destroyed after this
    // body.
    stopThread();
}

bool PriExternalPrinterImpl::classInvariant() const {
    const void* self = this;
    PLA_CHECK("Assert", self != nullptr, "this != 0");
    return true;
}

std::string PriExternalPrinterImpl::portName() const {
    return plat::narrow(m_portName);
}

ERHError* PriExternalPrinterImpl::inInitialise(AppSettings* settings) {
    PLA_INVARIANT(classInvariant());
    LUM_LOG_DEVINFO(0, L"PriExternalPrinterImpl::inInitialise");
    if (!PLA_REQUIRE(settings != NULL)) {
        return new ERHError(15000, 1, 0);
    }
    return trInitialise(settings);
}

ERHError* PriExternalPrinterImpl::trInitialise(AppSettings* settings) {
    // Held for the whole exchange, so that a print on another thread cannot compose a record from
    // half-replaced prompts and sizes.
    std::lock_guard lock(m_lock);
    LUM_LOG_DEVINFO(0, L"PriExternalPrinterImpl::trInitialise");
    m_iniFileName = settings->getExtPrinterIniFileName();
    LUM_LOG_DEVINFO(0, L"Using config file '%S'", m_iniFileName.getBuffer());

    const PriPrinterIniValues v = PriPrinterIni::read(*settings, m_iniFileName, PriPrinterIni::Printer::External);
    m_dateAndTimeSize = v.dateAndTimeSize;
    m_userPrompt = v.userPrompt;
    m_operatorSize = v.operatorSize;
    m_testPrompt = v.testPrompt;
    m_testNameSize = v.testNameSize;
    m_patIdPrompt = v.patIdPrompt;
    m_patientIdSize = v.patientIdSize;
    m_resultPrompt = v.resultPrompt;
    m_testResultIndexSize = v.testResultIndexSize;
    m_testResultSize = v.testResultSize;
    m_numberOfLinesAdvance = v.numberOfLinesAdvance;
    m_stripIdPrompt = v.stripIdPrompt;
    m_stripIdSize = v.stripIdSize;

    if (ERHError* error = PriPrinterIni::test(v, m_iniFileName, PriPrinterIni::Printer::External,
                                              m_characterSpacing, m_characterWidth)) {
        return error;
    }
    // Reached only when the test passed: a rejected ini file changes neither the port name nor the
    // statechart.
    m_portName = plat::widen(v.comPortName.getBuffer());
    gen(new evPrinterInitialised());
    return nullptr;
}

void PriExternalPrinterImpl::inDeinitialise() {
    PLA_INVARIANT(classInvariant());
    // Only informs the statechart; the port stays as it is.
    gen(new evPrinterDeinitialise());
}

int PriExternalPrinterImpl::isPrinterConnected() {
    PLA_INVARIANT(classInvariant());
    std::lock_guard lock(m_lock);
    // The job's own port is closed first, so the probe does not compete with it. Clearing
    // m_portOpen also marks a new job: the next print reopens the port and sends ESC E.
    m_port.close();
    m_portOpen = 0;
    plat::PrinterPort probe;
    if (probe.open(portName())) {
        probe.close();
        LUM_LOG_ERROR(0, L"Success open LPT1:");
        return 1;
    }
    LUM_LOG_ERROR(0, L"Failed to open LPT1: with error %d", probe.lastError());
    return 0;
}

int PriExternalPrinterImpl::prOpenComPort() {
    PLA_INVARIANT(classInvariant());
    if (!m_port.open(portName())) {
        LUM_LOG_ERROR(0, L"Failed to open Comport");
        m_portOpen = 0;
        return 0;
    }
    m_portOpen = 1;
    return 1;
}

bool PriExternalPrinterImpl::prSendEscE() {
    PriRecordComposer record(m_lineBuffer.data(), m_lineBuffer.size(), 0);
    record.bytes({kEsc, 'E'});
    // Only the call's failure counts here, not the number of bytes taken.
    return m_port.write(m_lineBuffer.data(), record.length(), kWriteTimeoutMs) >= 0;
}

// Called with m_lock held, before the line buffer is filled, because prSendEscE composes its two
// bytes in the same buffer.
ERHError* PriExternalPrinterImpl::openForPrinting() {
    // An open port counts as a job already begun, so the second and later records of a job go out
    // without another ESC E.
    if (m_portOpen == 1) {
        return nullptr;
    }
    if (prOpenComPort() == 0) {
        LUM_LOG_ERROR(0, L"Could not initialize external printer port");
        return new ERHError(kNotConnectedCode, 1, 0);
    }
    if (!prSendEscE()) {
        LUM_LOG_ERROR(0, L"Failed to write ESC E to COM port");
        return new ERHError(kWriteFailedCode, 1, 0);
    }
    return nullptr;
}

// Sends the first length bytes of the line buffer; the caller holds m_lock. A negative count is a
// failed call, a smaller one a write cut off by the timeout. With a length of 60 and 42 bytes
// taken, the result is 15002, the same code as for a failed call; only the log tells them apart.
ERHError* PriExternalPrinterImpl::writeRecord(std::size_t length) {
    const long written = m_port.write(m_lineBuffer.data(), length, kWriteTimeoutMs);
    if (written < 0) {
        LUM_LOG_ERROR(0, L"Failed to write to COM port");
        return new ERHError(kWriteFailedCode, 1, 0);
    }
    if (static_cast<std::size_t>(written) != length) {
        LUM_LOG_ERROR(0, L"Failed to write all data to COM port");
        return new ERHError(kWriteFailedCode, 1, 0);
    }
    return nullptr;
}

ERHError* PriExternalPrinterImpl::printResult(PriPrintData* pData) {
    PLA_INVARIANT(classInvariant());
    return print(pData, &PriExternalPrinterImpl::composeResult);
}

ERHError* PriExternalPrinterImpl::printRunListEntry(PriPrintData* pData) {
    PLA_INVARIANT(classInvariant());
    return print(pData, &PriExternalPrinterImpl::composeRunListEntry);
}

// Common path of both print operations; they differ only in the layout method passed in. The null
// check comes before the lock and the port, so a bad call sends nothing.
ERHError* PriExternalPrinterImpl::print(PriPrintData* pData, Layout layout) {
    if (!PLA_REQUIRE(pData != NULL)) {
        return new ERHError(kWriteFailedCode, 1, 0);
    }
    std::lock_guard lock(m_lock);
    if (ERHError* error = openForPrinting()) {
        return error;
    }
    // The 4 matches the four bytes that close() writes below as the record end, two pairs of line
    // feed and carriage return.
    PriRecordComposer record(m_lineBuffer.data(), m_lineBuffer.size(), 4);
    (this->*layout)(record, *pData);
    record.close({0x0A, 0x0D, 0x0A, 0x0D});
    // A cut record would print without its last columns as if whole.
    if (record.wasCut()) {
        LUM_LOG_ERROR(0, L"The record does not fit the printer's line of %d bytes", PriPrinterIni::kLineBufferSize);
        return new ERHError(kWriteFailedCode, 1, 0);
    }
    // The record goes out only when it is complete, so an error up to here leaves no partial
    // record on the paper.
    return writeRecord(record.length());
}

// Two printed lines: date, operator and test name, then patient, index and result. Besides columns
// and prompts the layout adds 8 spaces and 2 line-end bytes, and print() closes with 4 more, so 14
// fixed bytes count against the line buffer too.
void PriExternalPrinterImpl::composeResult(PriRecordComposer& record, const PriPrintData& data) const {
    record.column(data.getDateAndTime(), m_dateAndTimeSize);
    record.bytes({' '});
    record.prompt(m_userPrompt);
    record.bytes({' '});
    record.column(data.getOperator(), m_operatorSize);
    record.bytes({' '});
    record.prompt(m_testPrompt);
    record.bytes({' '});
    record.column(data.getTestName(), m_testNameSize);
    record.bytes({0x0A, 0x0D});
    record.prompt(m_patIdPrompt);
    record.bytes({' '});
    record.column(data.getPatientId(), m_patientIdSize);
    record.bytes({' '});
    record.prompt(m_resultPrompt);
    record.bytes({' '});
    record.column(data.getIndex(), m_testResultSize);
    record.bytes({' '});
    record.column(data.getResult(), m_testResultIndexSize);
}

// One printed line. The position column has the fixed width m_positionSize (3), not an ini value,
// and the patient prompt follows it without a space.
void PriExternalPrinterImpl::composeRunListEntry(PriRecordComposer& record, const PriPrintData& data) const {
    record.column(data.getPosition(), m_positionSize);
    record.prompt(m_patIdPrompt);
    record.bytes({' '});
    record.column(data.getPatientId(), m_patientIdSize);
    record.bytes({' '});
    record.prompt(m_testPrompt);
    record.bytes({' '});
    record.column(data.getTestName(), m_testNameSize);
    record.bytes({' '});
    record.prompt(m_stripIdPrompt);
    record.bytes({' '});
    record.column(data.getStripId(), m_stripIdSize);
}

ERHError* PriExternalPrinterImpl::feedPaper() {
    std::lock_guard lock(m_lock);
    // Written on the port as it is: after a connection test without a print
    // the port is closed and the write fails.
    PriRecordComposer record(m_lineBuffer.data(), m_lineBuffer.size(), 0);
    // A single byte, so writeRecord succeeds only if exactly 1 byte was taken. The port stays open
    // afterwards; it is the next connection test that closes it.
    record.bytes({kFormFeed});
    return writeRecord(record.length());
}
