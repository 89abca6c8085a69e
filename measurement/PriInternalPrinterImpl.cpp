/*
 * Connects the built-in printer's callers with its port reader. Initialisation reads and tests the
 * ini file, builds a format from it and passes that to the reader, which also carries out the
 * prints and paper feeds. In the other direction the reader reports status errors through
 * icPrinterError, which hands them to the registered receiver and raises an event. The ini file
 * name has its own lock and the receiver is atomic, because other threads may use them meanwhile.
 */
#include "PriInternalPrinterImpl.h"

#include "PriEvents.h"
#include "PriInternalPrinterCbif.h"
#include "PriPrinterFormat.h"

#include "LumLog.h"
#include "appsettings.h"
#include "erherror.h"
#include "placontract.h"

PriInternalPrinterImpl::PriInternalPrinterImpl(OMThread* /*activeContext*/)
    : itsPriInternalPrinterReader(std::make_unique<PriInternalPrinterReader>()) {}

PriInternalPrinterImpl::~PriInternalPrinterImpl() {
    // The reader goes first: after it no status error arrives here.
    itsPriInternalPrinterReader.reset();
    // Stopped after the reader, whose errors would otherwise still raise events for this thread,
    // and before the remaining members are destroyed.
    stopThread();
    itsPriInternalPrinterCbif.store(nullptr);
}

int PriInternalPrinterImpl::startBehavior() {
    itsPriInternalPrinterReader->startBehavior();
    return PriPrinterReactive::startBehavior();
}

bool PriInternalPrinterImpl::classInvariant() const {
    const void* self = this;
    PLA_CHECK("Assert", self != nullptr, "this != 0");
    return true;
}

OMString PriInternalPrinterImpl::iniFileName() const {
    std::lock_guard lock(m_nameLock);
    return m_iniFileName;
}

ERHError* PriInternalPrinterImpl::feedPaper() {
    return itsPriInternalPrinterReader->advancePaper();
}

void PriInternalPrinterImpl::inDeinitialise() {
    PLA_INVARIANT(classInvariant());
    itsPriInternalPrinterReader->inStopReading();
    gen(new evPrinterDeinitialise());
}

ERHError* PriInternalPrinterImpl::inInitialise(AppSettings* settings) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_REQUIRE(settings != NULL)) {
        return new ERHError(15000, 1, 0);
    }
    return trInitialise(settings);
}

ERHError* PriInternalPrinterImpl::trInitialise(AppSettings* settings) {
    LUM_LOG_DEVINFO(0, L"PriInternalPrinterImpl::trInitialise");
    // The local copy serves the whole initialisation, so an inSetIniFileName from another thread
    // cannot switch the file between reading, testing and logging. The lock is needed only for the
    // assignment.
    const OMString fileName = settings->getIntPrinterIniFileName();
    {
        std::lock_guard lock(m_nameLock);
        m_iniFileName = fileName;
    }
    LUM_LOG_DEVINFO(0, L"Using config file '%S'", fileName.getBuffer());

    const PriPrinterIniValues v = PriPrinterIni::read(*settings, fileName, PriPrinterIni::Printer::Internal);
    // A failed test returns before the reader is touched, so the reader is never given values from
    // a rejected file.
    if (ERHError* error =
            PriPrinterIni::test(v, fileName, PriPrinterIni::Printer::Internal, m_characterSpacing, m_fontWidth)) {
        return error;
    }

    // This function owns the format and frees it on return; the reader gets a plain pointer that
    // is valid only during its inInitialise call.
    auto format = std::make_unique<PriPrinterFormat>();
    format->setDateAndTimeSize(v.dateAndTimeSize);
    format->setOperatorSize(v.operatorSize);
    format->setPatIdPrompt(v.patIdPrompt);
    format->setPatientIdSize(v.patientIdSize);
    format->setResultPrompt(v.resultPrompt);
    format->setTestNameSize(v.testNameSize);
    format->setTestPrompt(v.testPrompt);
    format->setTestResultIndexSize(v.testResultIndexSize);
    format->setTestResultSize(v.testResultSize);
    format->setUserPrompt(v.userPrompt);
    format->setNumberOfLinesAdvance(v.numberOfLinesAdvance);
    // Taken from the member that was passed to the test, not from the values read, unlike the
    // other settings here.
    format->setCharacterSpacing(m_characterSpacing);
    format->setStripIdPrompt(v.stripIdPrompt);
    format->setStripIdSize(v.stripIdSize);
    // Absent keys leave the record's own values (font 1, line spacing 10, density 140).
    if (PriPrinterIniValues::present(v.fontSize)) {
        format->setFontSize(v.fontSize);
    }
    if (PriPrinterIniValues::present(v.lineSpacing)) {
        format->setLineSpacing(v.lineSpacing);
    }
    if (PriPrinterIniValues::present(v.printDensity)) {
        format->setPrintDensity(v.printDensity);
    }

    // Passing this makes the printer the receiver of the reader's status errors. The statechart
    // hears of the initialisation only if the reader reports no error; otherwise the caller gets
    // the reader's record.
    ERHError* result = itsPriInternalPrinterReader->inInitialise(this, v.comPortName, v.readPeriod, format.get());
    if (result == nullptr) {
        gen(new evPrinterInitialised());
    }
    return result;
}

ERHError* PriInternalPrinterImpl::printResult(PriPrintData* pData) {
    PLA_INVARIANT(classInvariant());
    // Null data is answered here with 15002 and never reaches the reader.
    if (!PLA_CHECK("Require", pData != nullptr, "pData!=NULL")) {
        return new ERHError(15002, 1, 0);
    }
    return itsPriInternalPrinterReader->printResult(pData);
}

ERHError* PriInternalPrinterImpl::printRunListEntry(PriPrintData* pData) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", pData != nullptr, "pData!=NULL")) {
        return new ERHError(15002, 1, 0);
    }
    return itsPriInternalPrinterReader->printRunListEntry(pData);
}

void PriInternalPrinterImpl::inRegisterCaller(PriInternalPrinterCbif* pCaller) {
    // A null caller is refused and the earlier receiver stays registered, so a receiver cannot be
    // removed this way.
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL")) {
        return;
    }
    itsPriInternalPrinterCbif.store(pCaller);
}

void PriInternalPrinterImpl::inSetIniFileName(OMString name) {
    std::lock_guard lock(m_nameLock);
    m_iniFileName = name;
}

void PriInternalPrinterImpl::icPrinterError(ERHError* error) {
    // The pointer is loaded once, so the receiver that was tested is also the one called, even if
    // another thread registers a new one in between.
    if (PriInternalPrinterCbif* receiver = itsPriInternalPrinterCbif.load()) {
        // The callback owns the record; the event only carries it along.
        receiver->icPrinterError(error);
        gen(new evPrinterError(error));
    } else {
        // Without a receiver the event owns the record and deletes it when it is destroyed itself,
        // and ownsRecord() tells the statechart that the record may be read.
        gen(new evPrinterError(std::unique_ptr<ERHError>(error)));
    }
}
