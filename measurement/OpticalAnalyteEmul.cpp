/*
 * Plays the OD reader's part without touching a device. A request stores its caller and queues an
 * event; the emulator's thread takes it, moves the strip at the station on by one state and
 * reports back after a short pause. The caller pointer is shared between the requesting thread and
 * the emulator's, hence atomic, and is read again for each report. inStop() bypasses the queue and
 * answers on the thread that calls it.
 */
#include "OpticalAnalyteEmul.h"

#include "OpticalAnalyteCbif.h"
#include "OpticalAnalyteEvents.h"

#include "rotationplate.h"
#include "strip.h"

#include "erherror.h"
#include "placontract.h"

#include "LumLog.h"

#include "plat/clock.h"
#include "plat/debug.h"

OpticalAnalyteEmul::OpticalAnalyteEmul() {
    setThread(this, 1);
}

OpticalAnalyteEmul::~OpticalAnalyteEmul() {
    // Stops the thread while the members its event handler uses still exist.
    stopThread();
}

// "this != 0": always true for a live object in C++.
bool OpticalAnalyteEmul::classInvariant() const {
    return true;
}

int OpticalAnalyteEmul::startBehavior() {
    const int started = PLAReactive::startBehavior();
    // The thread starts only once the reactive part has started, so no event is handled before
    // that.
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

ERHError* OpticalAnalyteEmul::inInitialise(OpticalAnalyteCbif* pCaller, AppSettings* /*settings*/) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Require", pCaller != nullptr, "pCaller!=NULL");
    itsOpticalAnalyteCbif.store(pCaller);
    return nullptr;
}

void OpticalAnalyteEmul::inStartMeasurement(OpticalAnalyteCbif* pCaller) {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    // Stored before the check: a null caller queues nothing but still replaces the receiver of a
    // measurement already waiting.
    itsOpticalAnalyteCbif.store(pCaller);
    if (PLA_CHECK("Require", pCaller != nullptr, "itsOpticalAnalyteCbif!=NULL")) {
        gen(new evStartEmulatedMeasurement());
    }
}

void OpticalAnalyteEmul::inStop() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    OpticalAnalyteCbif* caller = itsOpticalAnalyteCbif.load();
    if (!PLA_CHECK("Require", caller != nullptr, "itsOpticalAnalyteCbif!=NULL")) {
        return;
    }
    // The caller was read before the pause, so a request arriving meanwhile does not redirect this
    // report.
    plat::sleepMs(kStopPauseMs);
    caller->icOpticalAnalyteStopped();
    plat::debugWrite("\n OpticalAnalyte Stopped\n");
}

void OpticalAnalyteEmul::enterDefaultState() {
    m_state = State::Emulating;
}

int OpticalAnalyteEmul::dispatchEvent(OMEventId /*id*/) {
    // 1 tells that the event was consumed, 0 that it was not.
    if (m_state == State::Emulating && isEvent(evStartEmulatedMeasurement::classId)) {
        prEmulateMeasurement();
        return 1;
    }
    return 0;
}

void OpticalAnalyteEmul::prEmulateMeasurement() {
    // Decided before the strip is looked up, so a failed run changes neither the strip nor the
    // counter.
    if (shouldFail()) {
        if (OpticalAnalyteCbif* caller = reportTo()) {
            caller->icOpticalAnalyteError(new ERHError(kErrorDevice, 1, 0));
        }
        return;
    }
    RotationPlate* plate = RotationPlate::instance();
    // Without a plate there is no strip; the measurement then changes nothing but still reports
    // its end.
    itsStrip = plate != nullptr ? plate->getStripAtPosition(m_emulatedStationPosition) : nullptr;
    if (itsStrip != nullptr &&
        (itsStrip->getState() == StripState::FirstOd || itsStrip->getState() == StripState::SecondOd)) {
        // Results are written only on the second reading and before the state moves on, because
        // this test needs the old state.
        if (itsStrip->getState() == StripState::SecondOd) {
            itsStrip->setResult("EMUL Result");
            itsStrip->setInterpretedResult("EMUL Intp Result");
            LUM_LOG_INFO(0, L"Set OpticalAnalyse setnextStripSate state=%d", itsStrip->getState());
            itsStrip->setOdSample(0.1 + m_resultCounter);
            ++m_resultCounter;
        }
        prNextStripState();
    }
    plat::sleepMs(kReportPauseMs);
    if (OpticalAnalyteCbif* caller = reportTo()) {
        caller->icOpticalAnalyteFinishedAck();
    }
}

// A request without a caller, made after this measurement was queued, has
// taken the receiver away.
OpticalAnalyteCbif* OpticalAnalyteEmul::reportTo() {
    // Read once, so the pointer that was checked is the one returned even if a request replaces it
    // meanwhile.
    OpticalAnalyteCbif* caller = itsOpticalAnalyteCbif.load();
    return PLA_CHECK("Require", caller != nullptr, "itsOpticalAnalyteCbif!=NULL") ? caller : nullptr;
}

void OpticalAnalyteEmul::prNextStripState() {
    if (!PLA_CHECK("Require", itsStrip != nullptr, "itsStrip!=NULL")) {
        return;
    }
    // The strip itself chooses the following state; the log shows the one it reached.
    itsStrip->nextState();
    LUM_LOG_INFO(0, L"Optical setnextStripSate state=%d", itsStrip->getState());
}
