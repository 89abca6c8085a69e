#include "cleansystemimpl.h"

#include "cleansystemcbif.h"
#include "cleansystemevents.h"

#include "erherror.h"
#include "placontract.h"

#include "LumLog.h"

// The actions of the four sequences (flush, rinse, needle wash, change of
// wash buffer) and their reports. Each step asks a station or switches a
// line; the first one that fails raises its record and the rest are left out.

template <typename... Step>
bool CleanSystemImpl::runSteps(Step&&... steps) {
    ERHError* error = nullptr;
    ((error = error != nullptr ? error : steps()), ...);
    if (error != nullptr) {
        raise(error);
        return false;
    }
    return true;
}

// --------------------------------------------------------------- flush

void CleanSystemImpl::trStartFlush() {
    runSteps([&] { return selectWashBufferValve(); },
             [&] { return washBufferValves(true); },
             [&] { return setSelectionValve4(true); },
             [&] { return flushDispense(false); });
}

void CleanSystemImpl::trFlushWashStation1() {
    runSteps([&] { return movePlate(false, L"Failed When rotating to the flush position"); },
             [&] { return washFlush(1); });
}

void CleanSystemImpl::trFlushWashStation2() {
    runSteps([&] { return movePlate(true, L"Failed when rotating to the flush 2 position"); },
             [&] { return washFlush(2); });
}

// --------------------------------------------------------------- rinse

void CleanSystemImpl::trStartRinse() {
    runSteps([&] { return checkLiquidLevels(); },
             [&] {
                 m_bufferValvesOff = true; // also when the switch fails: its state is unknown
                 return washBufferValves(false);
             },
             [&] { return setSelectionValve4(true); },
             [&] { return flushDispense(true); });
}

void CleanSystemImpl::trRinseStation1AndDrier() {
    // Both at the same time: the drier's needles and wash station 1.
    runSteps([&] { return movePlate(false, L"Failed When rotating to the flush position"); },
             [&] { return drierRinse(false); },
             [&] { return washFlush(1); });
}

void CleanSystemImpl::trRinseWashStation2() {
    bool buffer1 = false;
    runSteps([&] { return getBufferSelection(buffer1); },
             [&] {
                 m_savedBufferSelection = buffer1;
                 ERHError* error = setBufferSelection(!buffer1);
                 m_selectionInverted = error == nullptr;
                 return error;
             },
             [&] { return movePlate(true, L"Failed when rotating to the flush 2 position"); },
             [&] { return washFlush(2); });
}

// --------------------------------------------------------------- needle wash

void CleanSystemImpl::trStartWashNeedles(bool skipLevelCheck) {
    runSteps([&] { return skipLevelCheck ? nullptr : checkLiquidLevels(); },
             [&] { return washBufferValves(true); },
             [&] {
                 m_valve4Off = true;
                 return setSelectionValve4(false);
             },
             [&] { return flushDispense(false); });
}

void CleanSystemImpl::trFlushDispenseAgain() {
    runSteps([&] { return setSelectionValve4(true); },
             [&] {
                 m_valve4Off = false;
                 return flushDispense(false);
             });
}

void CleanSystemImpl::trWashNeedleStation1() {
    runSteps([&] { return movePlate(false, L"Failed when rotating to the flush position"); },
             [&] { return washNeedle(1); });
}

void CleanSystemImpl::trRinseDrierAtDryPos() {
    runSteps([&] { return drierRinse(false); });
}

void CleanSystemImpl::trRinseDrierNeedle() {
    runSteps([&] { return drierRinse(true); });
}

void CleanSystemImpl::trWashNeedleStation2() {
    runSteps([&] { return movePlate(true, L"Failed when rotating to the flush 2 position"); },
             [&] { return washNeedle(2); });
}

// --------------------------------------------------------------- change of wash buffer

void CleanSystemImpl::trChangeWashBuffer() {
    bool buffer1 = false;
    // The other bottle is wanted; it must hold enough.
    auto wanted = [&] { return buffer1 ? 2 : 1; };
    const bool changed = runSteps(
        [&] { return getBufferSelection(buffer1); },
        [&] { return checkWashBufferLevel(wanted()); },
        [&] { return setBufferSelection(!buffer1); },
        [&]() -> ERHError* {
            if (writeWashBufferFile(wanted())) {
                return nullptr;
            }
            LUM_LOG_ERROR(0, L"Failed to SAVE to file which buffer to use");
            return new ERHError(kErrorFile, 1, 0);
        },
        [&] { return washBufferValves(true); });
    if (changed) {
        m_washBufferChanging = 1;
        gen(new evFlushSystem()); // the new bottle's line is flushed
    }
}

// --------------------------------------------------------------- reports

CleanSystemCbIf* CleanSystemImpl::receiver() {
    CleanSystemCbIf* caller = itsCleanSystemCbIf.load();
    PLA_CHECK("Require", caller != nullptr, "itsCleanSystemCbIf != NULL");
    return caller;
}

void CleanSystemImpl::tell(void (CleanSystemCbIf::*report)()) {
    if (CleanSystemCbIf* caller = receiver()) {
        (caller->*report)();
    }
}

void CleanSystemImpl::prFlushDone() {
    if (m_washBufferChanging != 0) {
        m_washBufferChanging = 0;
        tell(&CleanSystemCbIf::icWashBufferChanged);
        LUM_LOG_DEVINFO(1, L"Change of Wash Buffer is performed");
        return;
    }
    LUM_LOG_DEVINFO(1, L"Flush of system performed");
    tell(&CleanSystemCbIf::icSystemFlushed);
}

void CleanSystemImpl::prRinseDone() {
    const bool restored = runSteps([&] { return washBufferValves(true); },
                                   [&] {
                                       m_bufferValvesOff = false;
                                       return setBufferSelection(m_savedBufferSelection);
                                   });
    if (!restored) {
        return; // the raised error's report puts the bottle selection back
    }
    m_selectionInverted = false;
    LUM_LOG_DEVINFO(1, L"Rinse of system performed");
    tell(&CleanSystemCbIf::icSystemRinsed);
}

void CleanSystemImpl::prWashNeedlesDone() {
    LUM_LOG_DEVINFO(1, L"Wash of Needles performed");
    tell(&CleanSystemCbIf::icNeedlesWashed);
}

void CleanSystemImpl::prReportError(ERHError* error) {
    currentEventAs<evCleanSystemFailed>()->error = nullptr;
    prSafeState();
    // A change of wash buffer whose flush failed is over: the next flush is a plain one.
    m_washBufferChanging = 0;
    if (CleanSystemCbIf* caller = receiver()) {
        caller->icCleanSystemError(error);
    } else {
        delete error;
    }
}

void CleanSystemImpl::prSafeState() {
    if (m_bufferValvesOff) {
        m_bufferValvesOff = false;
        delete washBufferValves(true); // logged; the error being reported is the one that counts
    }
    if (m_valve4Off) {
        m_valve4Off = false;
        delete setSelectionValve4(true);
    }
    restoreSelectionAfterRinse();
}

void CleanSystemImpl::restoreSelectionAfterRinse() {
    if (!m_selectionInverted) {
        return;
    }
    m_selectionInverted = false;
    // Else the next level check would read the bottle not in use.
    delete selectWashBufferValve(); // logged; the error being reported is the one that counts
}
