#include "cleansystemimpl.h"

#include "cleansystemcbif.h"
#include "cleansystemevents.h"
#include "dispense.h"
#include "drier.h"
#include "rotationplate.h"
#include "wash.h"
#include "washholder.h"

#include "appsettings.h"
#include "erherror.h"
#include "placontract.h"

#include "LumDigitalInputCtrl.h"
#include "LumDigitalOutputCtrl.h"
#include "LumLog.h"

#include "plat/paths.h"
#include "plat/text.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kWashBufferLabel = "WashBuf=";

LumDigitalInput* digitalInput(DIGITAL_INPUT id) {
    LumDigitalInputCtrl* inputs = LumDigitalInputCtrl::instance();
    return inputs != nullptr ? inputs->getDigitalInput(id) : nullptr;
}

LumDigitalOutput* digitalOutput(DIGITAL_OUTPUT id) {
    LumDigitalOutputCtrl* outputs = LumDigitalOutputCtrl::instance();
    return outputs != nullptr ? outputs->getDigitalOutput(id) : nullptr;
}

ERHError* deviceError() {
    return new ERHError(CleanSystemImpl::kErrorDevice, 1, 0);
}

// The number after the label, as the C runtime's "%*s %d" reads it; false
// when there is none.
bool parseWashBufferText(const std::string& text, int& buffer) {
    std::size_t pos = 0;
    auto skipBlanks = [&] {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
            ++pos;
        }
    };
    skipBlanks();
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) {
        ++pos; // the label
    }
    skipBlanks();
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') {
        ++first;
    }
    return std::from_chars(first, last, buffer).ec == std::errc();
}

} // namespace

CleanSystemImpl::CleanSystemImpl(OMThread* thread) {
    if (thread != nullptr) {
        setThread(thread, 0);
    }
}

CleanSystemImpl::~CleanSystemImpl() {
    // Passive: the main thread may be dispatching to us right now.
    stopDispatching();
    itsCleanSystemCbIf.store(nullptr);
}

// "this != 0": always true for a live object in C++.
bool CleanSystemImpl::classInvariant() const {
    return true;
}

OMString CleanSystemImpl::getWashBufferFileName() const {
    std::lock_guard lock(m_fileNameLock);
    return m_washBufferFileName;
}

void CleanSystemImpl::setWashBufferFileName(const OMString& name) {
    std::lock_guard lock(m_fileNameLock);
    m_washBufferFileName = name;
}

// --------------------------------------------------------------- caller's thread

bool CleanSystemImpl::acceptRequest(CleanSystemCbIf* pCaller, bool checkInvariant) {
    if (checkInvariant) {
        PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    }
    if (!PLA_CHECK("Require", pCaller != nullptr, "pCaller != NULL")) {
        return false;
    }
    itsCleanSystemCbIf.store(pCaller);
    return true;
}

void CleanSystemImpl::inChangeWashBuffer(CleanSystemCbIf* pCaller) {
    if (acceptRequest(pCaller, false)) {
        gen(new evChangeWashBuffer());
    }
}

void CleanSystemImpl::inFlushSystem(CleanSystemCbIf* pCaller) {
    if (!acceptRequest(pCaller)) {
        return;
    }
    if (ERHError* error = checkLiquidLevels()) {
        raise(error);
        return;
    }
    gen(new evFlushSystem());
}

void CleanSystemImpl::inRinseSystem(CleanSystemCbIf* pCaller) {
    if (acceptRequest(pCaller)) {
        gen(new evRinseSystem());
    }
}

void CleanSystemImpl::inWashNeedles(CleanSystemCbIf* pCaller, bool skipLevelCheck) {
    if (acceptRequest(pCaller)) {
        gen(new evWashNeedles(skipLevelCheck));
    }
}

ERHError* CleanSystemImpl::inInitialise(AppSettings* settings) {
    if (!PLA_CHECK("Require", settings != nullptr, "settings != NULL")) {
        return new ERHError(kErrorFile, 1, 0);
    }
    setWashBufferFileName(OMString(settings->getWashBufferFileName()));
    LUM_LOG_DEVINFO(0, L"Using wash buffer file '%S'", getWashBufferFileName().getBuffer());
    return setOutput(DO_VALVE_WB_MEDIA_SELECTION2, L"DO_VALVE_WB_MEDIA_SELECTION2", readWashBufferFile() != 2);
}

void CleanSystemImpl::setWashBufferValves(bool value) {
    if (ERHError* error = washBufferValves(value)) {
        raise(error);
    }
}

ERHError* CleanSystemImpl::checkLiquidLevels() {
    LumDigitalInput* wb1 = digitalInput(DI_SENSOR_WB1_LEVEL);
    LumDigitalInput* wb2 = digitalInput(DI_SENSOR_WB2_LEVEL);
    LumDigitalInput* waste = digitalInput(DI_SENSOR_WASTE_FULL);
    LumDigitalInput* water = digitalInput(DI_SENSOR_DEST_WATER_LEVEL);
    if (wb1 == nullptr || wb2 == nullptr || waste == nullptr || water == nullptr) {
        LUM_LOG_ERROR(0, L"Failed to get Digitalinput");
        return deviceError();
    }
    bool active = false;
    if (ERHError* error = readLevel(waste, L"DI_SENSOR_WASTE_FULL", active)) {
        return error;
    }
    if (active) {
        LUM_LOG_DEVINFO(1, L"To\tHigh level in waste bottle");
        LUM_LOG_ERROR(0, L"To much liquid in the waste");
        return new ERHError(kErrorWasteFull, 1, 2);
    }
    if (ERHError* error = readLevel(water, L"DI_SENSOR_DEST_WATER_LEVEL", active)) {
        return error;
    }
    if (active) {
        LUM_LOG_DEVINFO(1, L"To\tlow level in destilled water bottle");
        LUM_LOG_ERROR(0, L"To little DestWater");
        return new ERHError(kErrorWaterLow, 1, 2);
    }
    bool buffer1 = false;
    if (ERHError* error = getBufferSelection(buffer1)) {
        return error;
    }
    // Only the bottle in use counts.
    const int buffer = buffer1 ? 1 : 2;
    if (ERHError* error = readLevel(buffer1 ? wb1 : wb2, buffer1 ? L"DI_SENSOR_WB1_LEVEL" : L"DI_SENSOR_WB2_LEVEL",
                                    active)) {
        return error;
    }
    return active ? washBufferLow(buffer) : nullptr;
}

int CleanSystemImpl::readWashBufferFile() {
    const OMString name = getWashBufferFileName();
    if (name.getLength() == 0) {
        return 1;
    }
    FILE* file = plat::openFile(name.getBuffer(), "rb");
    if (file == nullptr) {
        return 1;
    }
    std::string text;
    char chunk[64];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() < 4096;) {
        text.append(chunk, n);
    }
    std::fclose(file);
    int buffer = 0;
    if (!parseWashBufferText(text, buffer) || (buffer != 1 && buffer != 2)) {
        // Any other content keeps the path on bottle 1, as a missing file does.
        LUM_LOG_ERROR(0, L"Wash buffer file '%S' names no wash buffer 1 or 2, wash buffer 1 is used",
                      name.getBuffer());
        return 1;
    }
    return buffer;
}

// --------------------------------------------------------------- stations' threads

void CleanSystemImpl::washFlushDone() {
    gen(new evStationFlushDone());
}

void CleanSystemImpl::washError2(ERHError* error) {
    raise(error);
}

void CleanSystemImpl::washError3(ERHError* error) {
    raise(error);
}

void CleanSystemImpl::wash1Done() {
    PLA_CHECK("Assert", false, "false");
}

void CleanSystemImpl::washError(ERHError* error) {
    raise(error);
}

void CleanSystemImpl::wash2Done() {
    PLA_CHECK("Assert", false, "false");
}

void CleanSystemImpl::needleWashDone() {
    gen(new evStationRinseDone());
}

void CleanSystemImpl::drierError(ERHError* error) {
    raise(error);
}

void CleanSystemImpl::dryDone() {
    PLA_CHECK("Assert", false, "false");
}

void CleanSystemImpl::rinseAtDryPosDone() {
    gen(new evStationFlushDone());
}

void CleanSystemImpl::rinseDone() {
    gen(new evStationRinseDone());
}

void CleanSystemImpl::flushFailed(ERHError* error) {
    LUM_LOG_ERROR(0, L"Failed Flushing Dispense Station");
    raise(error);
}

void CleanSystemImpl::dispenseFlushDone() {
    gen(new evDispenseFlushDone());
}

void CleanSystemImpl::raise(ERHError* error) {
    if (gen(new evCleanSystemFailed(error)) == 0) {
        delete error; // refused (we are going): nobody would hand it on
    }
}

// --------------------------------------------------------------- statechart

void CleanSystemImpl::enterDefaultState() {
    enterReady();
}

int CleanSystemImpl::dispatchEvent(OMEventId /*id*/) {
    switch (m_topState) {
    case State::Ready:
        if (isEvent(evFlushSystem::classId)) {
            trStartFlush();
            enterFlushing(State::FlushDispense);
            return 1;
        }
        if (isEvent(evRinseSystem::classId)) {
            trStartRinse();
            enterRinsing(State::RinseDispense);
            return 1;
        }
        if (isEvent(evWashNeedles::classId)) {
            trStartWashNeedles(currentEventAs<evWashNeedles>()->skipLevelCheck);
            enterWashingNeedles(State::NeedlesFirstFlush);
            return 1;
        }
        if (isEvent(evChangeWashBuffer::classId)) {
            trChangeWashBuffer();
            enterChangingWashBuffer();
            return 1;
        }
        if (isEvent(evCleanSystemFailed::classId)) {
            prReportError(currentEventAs<evCleanSystemFailed>()->error);
            enterReady();
            return 1;
        }
        break;
    case State::ChangingWashBuffer:
        if (isEvent(evFlushSystem::classId)) {
            trStartFlush();
            enterFlushing(State::FlushDispense);
            return 1;
        }
        if (isEvent(evCleanSystemFailed::classId)) {
            prReportError(currentEventAs<evCleanSystemFailed>()->error);
            enterReady();
            return 1;
        }
        break;
    case State::Flushing:
        return dispatchFlushing();
    case State::Rinsing:
        return dispatchRinsing();
    case State::WashingNeedles:
        return dispatchWashingNeedles();
    default:
        break;
    }
    return 0;
}

int CleanSystemImpl::dispatchFlushing() {
    switch (m_flushingSubState) {
    case State::FlushDispense:
        if (isEvent(evDispenseFlushDone::classId)) {
            trFlushWashStation1();
            enterFlushing(State::FlushStation1);
            return 1;
        }
        break;
    case State::FlushStation1:
        if (isEvent(evStationFlushDone::classId)) {
            trFlushWashStation2();
            enterFlushing(State::FlushStation2);
            return 1;
        }
        break;
    case State::FlushStation2:
        if (isEvent(evStationFlushDone::classId)) {
            exitFlushing();
            prFlushDone();
            enterReady();
            return 1;
        }
        break;
    default:
        break;
    }
    if (isEvent(evCleanSystemFailed::classId)) {
        exitFlushing();
        prReportError(currentEventAs<evCleanSystemFailed>()->error);
        enterReady();
        return 1;
    }
    return 0;
}

int CleanSystemImpl::dispatchRinsing() {
    switch (m_rinsingSubState) {
    case State::RinseDispense:
        if (isEvent(evDispenseFlushDone::classId)) {
            trRinseStation1AndDrier();
            enterRinsing(State::RinseStation1AndDrier);
            return 1;
        }
        break;
    case State::RinseStation1AndDrier:
        // The drier and wash station 1 report in either order.
        if (isEvent(evStationFlushDone::classId)) {
            enterRinsing(State::RinseLastReport);
            return 1;
        }
        break;
    case State::RinseLastReport:
        if (isEvent(evStationFlushDone::classId)) {
            trRinseWashStation2();
            enterRinsing(State::RinseStation2);
            return 1;
        }
        break;
    case State::RinseStation2:
        if (isEvent(evStationFlushDone::classId)) {
            exitRinsing();
            prRinseDone();
            enterReady();
            return 1;
        }
        break;
    default:
        break;
    }
    if (isEvent(evCleanSystemFailed::classId)) {
        exitRinsing();
        prReportError(currentEventAs<evCleanSystemFailed>()->error);
        enterReady();
        return 1;
    }
    return 0;
}

int CleanSystemImpl::dispatchWashingNeedles() {
    switch (m_washingNeedlesSubState) {
    case State::NeedlesFirstFlush:
        if (isEvent(evDispenseFlushDone::classId)) {
            trFlushDispenseAgain();
            enterWashingNeedles(State::NeedlesSecondFlush);
            return 1;
        }
        break;
    case State::NeedlesSecondFlush:
        if (isEvent(evDispenseFlushDone::classId)) {
            trWashNeedleStation1();
            enterWashingNeedles(State::NeedlesStation1);
            return 1;
        }
        break;
    case State::NeedlesStation1:
        if (isEvent(evStationRinseDone::classId)) {
            trRinseDrierAtDryPos();
            enterWashingNeedles(State::NeedlesDrierRinse);
            return 1;
        }
        break;
    case State::NeedlesDrierRinse:
        if (isEvent(evStationFlushDone::classId)) {
            trRinseDrierNeedle();
            enterWashingNeedles(State::NeedlesDrierNeedle);
            return 1;
        }
        break;
    case State::NeedlesDrierNeedle:
        if (isEvent(evStationRinseDone::classId)) {
            trWashNeedleStation2();
            enterWashingNeedles(State::NeedlesStation2);
            return 1;
        }
        break;
    case State::NeedlesStation2:
        if (isEvent(evStationRinseDone::classId)) {
            enterNeedlesDone();
            return 1;
        }
        break;
    case State::NeedlesDone:
        if (isEvent(OMEventIdNull)) {
            exitNeedlesDone();
            exitWashingNeedles();
            prWashNeedlesDone();
            enterReady();
            return 1;
        }
        break;
    default:
        break;
    }
    if (isEvent(evCleanSystemFailed::classId)) {
        if (m_washingNeedlesSubState == State::NeedlesDone) {
            exitNeedlesDone();
        }
        exitWashingNeedles();
        prReportError(currentEventAs<evCleanSystemFailed>()->error);
        enterReady();
        return 1;
    }
    return 0;
}

void CleanSystemImpl::enterReady() {
    m_topState = State::Ready;
    m_leafState = State::Ready;
}

void CleanSystemImpl::enterChangingWashBuffer() {
    m_topState = State::ChangingWashBuffer;
    m_leafState = State::ChangingWashBuffer;
}

void CleanSystemImpl::enterFlushing(State child) {
    m_topState = State::Flushing;
    m_flushingSubState = child;
    m_leafState = child;
}

void CleanSystemImpl::exitFlushing() {
    m_flushingSubState = State::None;
}

void CleanSystemImpl::enterRinsing(State child) {
    m_topState = State::Rinsing;
    m_rinsingSubState = child;
    m_leafState = child;
}

void CleanSystemImpl::exitRinsing() {
    m_rinsingSubState = State::None;
}

void CleanSystemImpl::enterWashingNeedles(State child) {
    m_topState = State::WashingNeedles;
    m_washingNeedlesSubState = child;
    m_leafState = child;
}

void CleanSystemImpl::exitWashingNeedles() {
    m_washingNeedlesSubState = State::None;
}

void CleanSystemImpl::enterNeedlesDone() {
    enterWashingNeedles(State::NeedlesDone);
    incrementNullConfig(); // left at once by its completion transition
}

void CleanSystemImpl::exitNeedlesDone() {
    decrementNullConfig();
}

// --------------------------------------------------------------- actions

void CleanSystemImpl::trStartFlush() {
    ERHError* error = selectWashBufferValve();
    if (error == nullptr) {
        error = washBufferValves(true);
    }
    if (error == nullptr) {
        error = setSelectionValve4(true);
    }
    if (error == nullptr) {
        error = flushDispense(false);
    }
    if (error != nullptr) {
        raise(error);
    }
}

void CleanSystemImpl::trFlushWashStation1() {
    ERHError* error = movePlate(false, L"Failed When rotating to the flush position");
    if (error == nullptr) {
        error = washFlush(1);
    }
    if (error != nullptr) {
        raise(error);
    }
}

void CleanSystemImpl::trFlushWashStation2() {
    ERHError* error = movePlate(true, L"Failed when rotating to the flush 2 position");
    if (error == nullptr) {
        error = washFlush(2);
    }
    if (error != nullptr) {
        raise(error);
    }
}

void CleanSystemImpl::trStartRinse() {
    ERHError* error = checkLiquidLevels();
    if (error == nullptr) {
        m_bufferValvesOff = true; // also when the switch fails: its state is unknown
        error = washBufferValves(false);
    }
    if (error == nullptr) {
        error = setSelectionValve4(true);
    }
    if (error == nullptr) {
        error = flushDispense(true);
    }
    if (error != nullptr) {
        raise(error);
    }
}

void CleanSystemImpl::trRinseStation1AndDrier() {
    ERHError* error = movePlate(false, L"Failed When rotating to the flush position");
    if (error == nullptr) {
        // Both at the same time: the drier's needles and wash station 1.
        error = drierRinse(false);
    }
    if (error == nullptr) {
        error = washFlush(1);
    }
    if (error != nullptr) {
        raise(error);
    }
}

void CleanSystemImpl::trRinseWashStation2() {
    bool buffer1 = false;
    ERHError* error = getBufferSelection(buffer1);
    if (error == nullptr) {
        m_savedBufferSelection = buffer1;
        error = setOutput(DO_VALVE_WB_MEDIA_SELECTION2, L"DO_VALVE_WB_MEDIA_SELECTION2", !buffer1);
        m_selectionInverted = error == nullptr;
    }
    if (error == nullptr) {
        error = movePlate(true, L"Failed when rotating to the flush 2 position");
    }
    if (error == nullptr) {
        error = washFlush(2);
    }
    if (error != nullptr) {
        raise(error);
    }
}

void CleanSystemImpl::trStartWashNeedles(bool skipLevelCheck) {
    ERHError* error = skipLevelCheck ? nullptr : checkLiquidLevels();
    if (error == nullptr) {
        error = washBufferValves(true);
    }
    if (error == nullptr) {
        m_valve4Off = true;
        error = setSelectionValve4(false);
    }
    if (error == nullptr) {
        error = flushDispense(false);
    }
    if (error != nullptr) {
        raise(error);
    }
}

void CleanSystemImpl::trFlushDispenseAgain() {
    ERHError* error = setSelectionValve4(true);
    if (error == nullptr) {
        m_valve4Off = false;
        error = flushDispense(false);
    }
    if (error != nullptr) {
        raise(error);
    }
}

void CleanSystemImpl::trWashNeedleStation1() {
    ERHError* error = movePlate(false, L"Failed when rotating to the flush position");
    if (error == nullptr) {
        error = washNeedle(1);
    }
    if (error != nullptr) {
        raise(error);
    }
}

void CleanSystemImpl::trRinseDrierAtDryPos() {
    if (ERHError* error = drierRinse(false)) {
        raise(error);
    }
}

void CleanSystemImpl::trRinseDrierNeedle() {
    if (ERHError* error = drierRinse(true)) {
        raise(error);
    }
}

void CleanSystemImpl::trWashNeedleStation2() {
    ERHError* error = movePlate(true, L"Failed when rotating to the flush 2 position");
    if (error == nullptr) {
        error = washNeedle(2);
    }
    if (error != nullptr) {
        raise(error);
    }
}

void CleanSystemImpl::trChangeWashBuffer() {
    bool buffer1 = false;
    if (ERHError* error = getBufferSelection(buffer1)) {
        raise(error);
        return;
    }
    // The other bottle is wanted; it must hold enough.
    const int wanted = buffer1 ? 2 : 1;
    LumDigitalInput* level = digitalInput(wanted == 2 ? DI_SENSOR_WB2_LEVEL : DI_SENSOR_WB1_LEVEL);
    if (level == nullptr) {
        LUM_LOG_ERROR(0, L"Failed to get Digitalinput");
        raise(deviceError());
        return;
    }
    bool low = false;
    if (ERHError* error = readLevel(level, wanted == 2 ? L"DI_SENSOR_WB2_LEVEL" : L"DI_SENSOR_WB1_LEVEL", low)) {
        raise(error);
        return;
    }
    if (low) {
        raise(washBufferLow(wanted));
        return;
    }
    if (ERHError* error = setOutput(DO_VALVE_WB_MEDIA_SELECTION2, L"DO_VALVE_WB_MEDIA_SELECTION2", !buffer1)) {
        raise(error);
        return;
    }
    if (!writeWashBufferFile(wanted)) {
        LUM_LOG_ERROR(0, L"Failed to SAVE to file which buffer to use");
        raise(new ERHError(kErrorFile, 1, 0));
        return;
    }
    if (ERHError* error = washBufferValves(true)) {
        raise(error);
        return;
    }
    m_washBufferChanging = 1;
    gen(new evFlushSystem()); // the new bottle's line is flushed
}

// --------------------------------------------------------------- reports

CleanSystemCbIf* CleanSystemImpl::receiver() {
    CleanSystemCbIf* caller = itsCleanSystemCbIf.load();
    PLA_CHECK("Require", caller != nullptr, "itsCleanSystemCbIf != NULL");
    return caller;
}

void CleanSystemImpl::prFlushDone() {
    if (m_washBufferChanging != 0) {
        m_washBufferChanging = 0;
        if (CleanSystemCbIf* caller = receiver()) {
            caller->icWashBufferChanged();
        }
        LUM_LOG_DEVINFO(1, L"Change of Wash Buffer is performed");
        return;
    }
    LUM_LOG_DEVINFO(1, L"Flush of system performed");
    if (CleanSystemCbIf* caller = receiver()) {
        caller->icSystemFlushed();
    }
}

void CleanSystemImpl::prRinseDone() {
    ERHError* error = washBufferValves(true);
    if (error == nullptr) {
        m_bufferValvesOff = false;
        error = setOutput(DO_VALVE_WB_MEDIA_SELECTION2, L"DO_VALVE_WB_MEDIA_SELECTION2", m_savedBufferSelection);
    }
    if (error != nullptr) {
        raise(error); // its report puts the bottle selection back
        return;
    }
    m_selectionInverted = false;
    LUM_LOG_DEVINFO(1, L"Rinse of system performed");
    if (CleanSystemCbIf* caller = receiver()) {
        caller->icSystemRinsed();
    }
}

void CleanSystemImpl::prWashNeedlesDone() {
    LUM_LOG_DEVINFO(1, L"Wash of Needles performed");
    if (CleanSystemCbIf* caller = receiver()) {
        caller->icNeedlesWashed();
    }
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
    ERHError* error = setOutput(DO_VALVE_WB_MEDIA_SELECTION2, L"DO_VALVE_WB_MEDIA_SELECTION2",
                                readWashBufferFile() != 2);
    delete error; // logged; the error being reported is the one that counts
}

// --------------------------------------------------------------- stations

ERHError* CleanSystemImpl::flushDispense(bool switchMediaValve) {
    Dispense* dispense = Dispense::instance();
    if (dispense == nullptr) {
        LUM_LOG_ERROR(0, L"No dispense station to flush");
        return deviceError();
    }
    dispense->inFlushNeedles(static_cast<DispenseFlushCbif*>(this), switchMediaValve);
    return nullptr;
}

ERHError* CleanSystemImpl::washFlush(int station) {
    Wash* wash = washStation(station);
    if (wash == nullptr) {
        return deviceError();
    }
    wash->inFlush(static_cast<WashCbif*>(this));
    return nullptr;
}

ERHError* CleanSystemImpl::washNeedle(int station) {
    Wash* wash = washStation(station);
    if (wash == nullptr) {
        return deviceError();
    }
    wash->inWashNeedle(static_cast<WashCbif*>(this));
    return nullptr;
}

Wash* CleanSystemImpl::washStation(int station) {
    WashHolder* holder = WashHolder::instance();
    Wash* wash = holder == nullptr ? nullptr : station == 1 ? holder->getItsWash1() : holder->getItsWash2();
    if (!PLA_CHECK("Require", wash != nullptr, station == 1 ? "getItsWash1() != NULL" : "getItsWash2() != NULL")) {
        LUM_LOG_ERROR(0, L"No wash station %d", station);
    }
    return wash;
}

ERHError* CleanSystemImpl::drierRinse(bool withSoak) {
    Drier* drier = Drier::instance();
    if (drier == nullptr) {
        LUM_LOG_ERROR(0, L"No drier to rinse");
        return deviceError();
    }
    if (withSoak) {
        drier->inRinse(static_cast<DrierCbif*>(this));
    } else {
        drier->inRinseAtDryPos(static_cast<DrierCbif*>(this));
    }
    return nullptr;
}

ERHError* CleanSystemImpl::movePlate(bool second, const wchar_t* failText) {
    RotationPlate* plate = RotationPlate::instance();
    const bool moved = plate != nullptr && (second ? plate->moveToFlushPosition2() : plate->moveToFlushPosition());
    if (moved) {
        return nullptr;
    }
    PLA_CHECK("Assert", false, "false");
    LUM_LOG_ERROR(0, L"%s", failText);
    return new ERHError(kErrorPlate, 1, 0);
}

// --------------------------------------------------------------- devices and file

ERHError* CleanSystemImpl::readLevel(LumDigitalInput* input, const wchar_t* name, bool& active) {
    active = false;
    if (input->getActive(active) != LUM_OK) {
        // Not "level right": a sensor that cannot be read may hide an empty or full bottle.
        LUM_LOG_ERROR(0, L"Failed to getActive (%s)", name);
        return deviceError();
    }
    return nullptr;
}

ERHError* CleanSystemImpl::washBufferLow(int buffer) {
    LUM_LOG_DEVINFO(1, L"To\tlow level in WashBuffer %d bottle", buffer);
    LUM_LOG_ERROR(0, L"To little WashBuffer %d", buffer);
    return new ERHError(buffer == 1 ? kErrorWashBuffer1Low : kErrorWashBuffer2Low, 1, 2);
}

ERHError* CleanSystemImpl::getBufferSelection(bool& active) {
    LumDigitalOutput* output = digitalOutput(DO_VALVE_WB_MEDIA_SELECTION2);
    if (output == nullptr) {
        LUM_LOG_ERROR(0, L"Failed to get Digitalotput (DO_VALVE_WB_MEDIA_SELECTION2)");
        return deviceError();
    }
    active = false;
    if (output->getActive(active) != LUM_OK) {
        LUM_LOG_ERROR(0, L"Failed to getActive (DO_VALVE_WB_MEDIA_SELECTION2)");
        return deviceError();
    }
    return nullptr;
}

ERHError* CleanSystemImpl::setOutput(DIGITAL_OUTPUT id, const wchar_t* name, bool on) {
    LumDigitalOutput* output = digitalOutput(id);
    if (output == nullptr) {
        LUM_LOG_ERROR(0, L"Failed to get Digitalotput (%s)", name);
        return deviceError();
    }
    if (output->setActive(on) != LUM_OK) {
        LUM_LOG_ERROR(0, L"Failed to set Digitalotput (%s)", name);
        return deviceError();
    }
    return nullptr;
}

ERHError* CleanSystemImpl::selectWashBufferValve() {
    // Every value but 2 is bottle 1, as at the initialisation.
    return setOutput(DO_VALVE_WB_MEDIA_SELECTION2, L"DO_VALVE_WB_MEDIA_SELECTION2", readWashBufferFile() != 2);
}

ERHError* CleanSystemImpl::washBufferValves(bool on) {
    // Selection 3 is left alone when selection 1 fails.
    ERHError* error = setOutput(DO_VALVE_WB_MEDIA_SELECTION1, L"DO_VALVE_WB_MEDIA_SELECTION1", on);
    if (error == nullptr) {
        error = setOutput(DO_VALVE_WB_MEDIA_SELECTION3, L"DO_VALVE_WB_MEDIA_SELECTION3", on);
    }
    return error;
}

ERHError* CleanSystemImpl::setSelectionValve4(bool on) {
    return setOutput(DO_VALVE_WB_MEDIA_SELECTION4, L"DO_VALVE_WB_MEDIA_SELECTION4", on);
}

bool CleanSystemImpl::writeWashBufferFile(int buffer) {
    const OMString name = getWashBufferFileName();
    if (name.getLength() == 0) {
        return false;
    }
    // A new file beside the old one, renamed over it: a reader or a crash
    // finds the old number or the new one, never an empty file.
    return plat::writeFileAtomic(name.getBuffer(), plat::format("%s %d", kWashBufferLabel, buffer));
}
