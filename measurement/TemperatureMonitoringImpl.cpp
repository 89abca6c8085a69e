/*
 * Regulates a temperature with one PI step per period. inInitialise() checks the configuration and
 * binds the channels on the caller's thread; start and stop are queued as events for the object's
 * own thread, where a timeout drives trRegulate(). Each period reads the sensor, writes the drive
 * level and tests the mean of recent readings against the band around the target. Failures travel
 * to the receiver as queued events. inInitialise() must be finished before regulation starts,
 * since it replaces the ring and settings that a period uses; only the target is meant to change
 * while regulating.
 */
#include "TemperatureMonitoringImpl.h"

#include "TemperatureMonitoringCbif.h"
#include "TemperatureMonitoringEvents.h"

#include "appsettings.h"
#include "cfgconfighandler.h"
#include "cfginisection.h"
#include "erherror.h"
#include "placontract.h"

#include "LumAnalogInputCtrl.h"
#include "LumAnalogOutputCtrl.h"
#include "LumLog.h"

#include <climits>

// The integral and the hold counter belong to the class, not to one run, so they carry over from a
// stop to the next start.
int32_t TemperatureMonitoringImpl::s_integral = 0;
int8_t TemperatureMonitoringImpl::s_holdCounter = 0;

namespace {

constexpr const char* kSection = "Initializations";
constexpr int kHold = 5;

// The regulator's ini values, taken over only when all of them are good.
struct RegulatorConfig {
    int adcScaleP;
    int adcScaleI;
    int regulatorPeriod;
    uint32_t tolerance;
    uint32_t target;
    int logInterval;
    int arrayLength;
};

struct IntRange {
    const char* key;
    long long low, high;
};

ERHError* initError() {
    return new ERHError(TemperatureMonitoringImpl::kErrorInit, 1, 0);
}

} // namespace

TemperatureMonitoringImpl::TemperatureMonitoringImpl() {
    setThread(this, 1);
}

TemperatureMonitoringImpl::~TemperatureMonitoringImpl() {
    stopThread();
}

// "this != NULL": always true for a live object in C++.
bool TemperatureMonitoringImpl::classInvariant() const {
    return true;
}

int TemperatureMonitoringImpl::startBehavior() {
    const int started = PLAReactive::startBehavior();
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

// --------------------------------------------------------------- caller's thread

ERHError* TemperatureMonitoringImpl::inInitialise(TemperatureMonitoringCbif* pCaller, AppSettings* settings) {
    // A failed call keeps the earlier regulator values and ring, but the receiver, and from their
    // steps on the file name and the channels, are already the new ones.
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Require", pCaller != nullptr, "pCaller != NULL");
    itsTemperatureMonitoringCbif = pCaller;
    if (!PLA_CHECK("Require", settings != nullptr, "settings != NULL")) {
        return initError();
    }
    m_initFilename = settings->getTempMonitoringIniFileName();
    LUM_LOG_DEVINFO(0, L"Using config file '%S'", m_initFilename.getBuffer());
    if (!PLA_CHECK("Require", m_initFilename.getLength() > 0, "m_initFilename != \"\"")) {
        return initError();
    }

    // The ini directory comes with the call, whatever another module last set.
    const CfgIniSection ini(CfgConfigHandler::instance(), settings->getIniFilePath(), kSection, m_initFilename);
    // Logs each value before any test, so the log also shows those that are then refused.
    auto read = [&](const char* key, const wchar_t* format) {
        const int value = ini.number(key);
        LUM_LOG_DEVINFO(0, format, value);
        return value;
    };
    RegulatorConfig c{};
    c.adcScaleP = read("ADCScaleP", L"Reading parameter 'ADCScaleP' = %d");
    c.adcScaleI = read("ADCScaleI", L"Reading cfg parameter 'ADCScaleI' = %d");
    c.regulatorPeriod = read("RegulatorPeriod", L"Reading cfg parameter 'RegulatorPeriod' = %d");
    c.tolerance = static_cast<uint32_t>(
        read("TemperatureTolerance", L"Reading cfg parameter 'TemperatureTolerance' = %d"));
    c.target =
        static_cast<uint32_t>(read("TargetTemperature", L"Reading cfg parameter 'TargetTemperature' = %d"));
    c.logInterval = read("LogInterval", L"Reading cfg parameter 'LogInterval' = %d");
    c.arrayLength = read("TempArrayLength", L"Reading cfg parameter 'TempArrayLength' = %d");

    // The channels are bound whatever the values say.
    LumAnalogOutputCtrl* outputs = LumAnalogOutputCtrl::instance();
    // A missing channel is reported here but does not make the call fail; trRegulate() tests the
    // sensor and the Peltier drive again in each period.
    itsAoPeltierFan = outputs != nullptr ? outputs->getAnalogOutput(AO_FAN_CLIMA_COOLING) : nullptr;
    itsAoPeltierTemperature =
        outputs != nullptr ? outputs->getAnalogOutput(AO_PELTIER_CLIMA_TEMP_CONTROL) : nullptr;
    PLA_CHECK("Ensure", getItsAoPeltierFan() != nullptr, "getItsAoPeltierFan() != NULL");
    PLA_CHECK("Ensure", getItsAoPeltierTemperature() != nullptr, "getItsAoPeltierTemperature() != NULL");
    LumAnalogInputCtrl* inputs = LumAnalogInputCtrl::instance();
    itsAiClimateTemperature =
        inputs != nullptr ? inputs->getAnalogInput(AI_SENSOR_CLIMA_TEMP_LEVEL) : nullptr;
    PLA_CHECK("Ensure", getItsAiClimateTemperature() != nullptr, "getItsAiClimateTemperature() != NULL");

    constexpr uint32_t kMissing = CfgConfigHandler::kMissingInt;
    const bool missing[] = {c.adcScaleP == INT_MAX,  c.adcScaleI == INT_MAX,       c.target == kMissing,
                            c.tolerance == kMissing, c.regulatorPeriod == INT_MAX, c.logInterval == INT_MAX,
                            c.arrayLength == INT_MAX};
    const char* const missingTexts[] = {"m_adcScaleP != INT_MAX",       "m_adcScaleI != INT_MAX",
                                        "m_tempTarget != INT_MAX",      "m_tempTolerance != INT_MAX",
                                        "m_regulatorPeriod != INT_MAX", "m_logInterval != INT_MAX",
                                        "m_tempArrayLength != INT_MAX"};
    bool anyMissing = false;
    for (bool m : missing) {
        anyMissing = anyMissing || m;
    }
    if (anyMissing) {
        LUM_LOG_ERROR(0, L"Could not find value in section %S in file %S", kSection,
                      m_initFilename.getBuffer());
        // Goes through all the keys instead of stopping at the first, so one failed call names
        // every missing value.
        for (std::size_t i = 0; i < std::size(missing); ++i) {
            PLA_CHECK("Ensure", !missing[i], missingTexts[i]);
        }
        LUM_LOG_ERROR(0, L"Failed during Temperature Monitoring Init");
        return initError();
    }

    // Both scales divide in the PI step: 0 is refused.
    const long long values[] = {c.adcScaleP, c.adcScaleI,   c.regulatorPeriod, c.tolerance,
                                c.target,    c.logInterval, c.arrayLength};
    // Both ends are allowed. The target's lower bound is the tolerance, so that target - tolerance
    // cannot wrap below 0 in trRegulate(): with a tolerance of 500, a target of 499 is refused and
    // 500 gives a lower limit of 0. The tolerance stands before the target, so it has passed its
    // own test by then.
    const IntRange ranges[] = {{"ADCScaleP", 1, 9999},
                               {"ADCScaleI", 1, 9999},
                               {"RegulatorPeriod", 100, 5000},
                               {"TemperatureTolerance", 0, 5000},
                               {"TargetTemperature", c.tolerance, 40000},
                               {"LogInterval", 1, INT_MAX},
                               {"TempArrayLength", 1, 500}};
    for (std::size_t i = 0; i < std::size(ranges); ++i) {
        if (values[i] < ranges[i].low || values[i] > ranges[i].high) {
            LUM_LOG_ERROR(0, L"Illegal value for cfg parameter '%S' in ini-file", ranges[i].key);
            return initError();
        }
    }

    m_adcScaleP = c.adcScaleP;
    m_adcScaleI = c.adcScaleI;
    m_regulatorPeriod = c.regulatorPeriod;
    m_tempTolerance = c.tolerance;
    m_iniTempTarget = c.target;
    m_tempTarget.store(c.target, std::memory_order_relaxed);
    m_logInterval = c.logInterval;
    m_tempArrayLength = c.arrayLength;
    // A new ring starts at its first entry (an older, longer ring's index
    // would point past its end).
    m_tempArray = std::make_unique<unsigned short[]>(static_cast<std::size_t>(c.arrayLength));
    m_tempArrIndex = 0;
    return nullptr;
}

void TemperatureMonitoringImpl::resetTargetTemperature() {
    m_tempTarget.store(m_iniTempTarget, std::memory_order_relaxed);
}

void TemperatureMonitoringImpl::setTargetTemperature(int milliDegrees) {
    // The band is unsigned: it must lie within what the sensor reads.
    const long long t = milliDegrees;
    const long long tolerance = m_tempTolerance;
    // Reckoned in long long, so a negative or very large request cannot wrap into the band: with a
    // tolerance of 500, a request for 300 gives -200 and is refused. A refused request leaves the
    // working target as it was.
    if (t - tolerance < 0 || t + tolerance > static_cast<long long>(kSensorMax)) {
        LUM_LOG_ERROR(0, L"Illegal target temperature %d refused, keeping %u", milliDegrees,
                      unsigned{m_tempTarget.load(std::memory_order_relaxed)});
        return;
    }
    m_tempTarget.store(static_cast<uint32_t>(milliDegrees), std::memory_order_relaxed);
}

void TemperatureMonitoringImpl::inStartRegulation() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    PLA_CHECK("Require", itsTemperatureMonitoringCbif != nullptr, "itsTemperatureMonitoringCbif != NULL");
    // Only queued: the call returns before the regulation runs. The event has an effect in Idle
    // only, so a second start does not disturb a running period.
    gen(new evStartRegulation());
}

void TemperatureMonitoringImpl::inStopRegulation() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    gen(new evStopRegulation());
}

// --------------------------------------------------------------- statechart

void TemperatureMonitoringImpl::enterDefaultState() {
    enterInitial();
}

int TemperatureMonitoringImpl::dispatchEvent(OMEventId /*id*/) {
    switch (m_state) {
    case State::Initial:
        // Completion step out of Initial, asked for by the count that enterInitial() raises.
        if (isEvent(OMEventIdNull)) {
            exitInitial();
            enterIdle();
            return 1;
        }
        break;
    case State::Idle:
        if (isEvent(evStartRegulation::classId)) {
            exitIdle();
            enterRegulating();
            return 1;
        }
        if (isEvent(evTemperatureError::classId)) {
            trTemperatureError(); // raised in the period just before a stop
            return 1;
        }
        break;
    case State::Regulating:
        if (isTimeout(kPeriodTimeout)) {
            // Leaving and re-entering the state arms the timeout only after the work is done.
            // Periods therefore never overlap, and their spacing is RegulatorPeriod plus the time
            // trRegulate() takes.
            exitRegulating();
            trRegulate();
            enterRegulating();
            return 1;
        }
        if (isEvent(evStopRegulation::classId)) {
            exitRegulating();
            trRegulationStopped();
            enterIdle();
            return 1;
        }
        if (isEvent(evTemperatureError::classId)) {
            // Handled without leaving the state: the armed timeout runs on and the next period
            // tries again.
            trTemperatureError();
            return 1;
        }
        break;
    case State::None:
        break;
    }
    return 0;
}

void TemperatureMonitoringImpl::enterInitial() {
    m_state = State::Initial;
    incrementNullConfig();
}

void TemperatureMonitoringImpl::exitInitial() {
    decrementNullConfig();
}

void TemperatureMonitoringImpl::enterIdle() {
    m_state = State::Idle;
}

void TemperatureMonitoringImpl::exitIdle() {}

void TemperatureMonitoringImpl::enterRegulating() {
    m_state = State::Regulating;
    armTimeout(kPeriodTimeout, static_cast<uint32_t>(m_regulatorPeriod));
}

void TemperatureMonitoringImpl::exitRegulating() {
    disarmTimeout(kPeriodTimeout);
}

void TemperatureMonitoringImpl::trRegulationStopped() {
    if (itsTemperatureMonitoringCbif != nullptr) {
        itsTemperatureMonitoringCbif->icRegulationStopped();
    }
}

void TemperatureMonitoringImpl::trTemperatureError() {
    auto* event = currentEventAs<evTemperatureError>();
    ERHError* error = event->error;
    // The record passes to the receiver, which owns it from then on, or is deleted below when
    // there is none. Clearing the pointer leaves the event without a claim to it.
    event->error = nullptr;
    if (itsTemperatureMonitoringCbif != nullptr) {
        itsTemperatureMonitoringCbif->icTemperatureError(error);
    } else {
        delete error;
    }
}

// --------------------------------------------------------------- one period

void TemperatureMonitoringImpl::failPeriod() {
    // Nobody regulates while the reading or the drive fails: neither heat nor cool.
    itsAoPeltierTemperature->setOutputLevel(kNeutralLevel);
    // Queued rather than reported on the spot, so the receiver is called in a step of its own
    // after this period has ended.
    gen(new evTemperatureError(new ERHError(kErrorRegulation, 1, 0)));
}

void TemperatureMonitoringImpl::trRegulate() {
    PLA_CHECK("Invariant", classInvariant(), "classInvariant()");
    // Every check is reported, then the period ends at a failed one.
    bool bound = PLA_CHECK("Require", getItsTemperatureMonitoringCbif() != nullptr,
                           "getItsTemperatureMonitoringCbif() != NULL");
    // The check stands to the left of &&, so it still runs and reports when bound is already
    // false.
    bound = PLA_CHECK("Require", getItsAiClimateTemperature() != nullptr,
                      "getItsAiClimateTemperature() != NULL") &&
            bound;
    bound = PLA_CHECK("Require", getItsAoPeltierTemperature() != nullptr,
                      "getItsAoPeltierTemperature() != NULL") &&
            bound;
    bound = PLA_CHECK("Require", m_tempArray != nullptr, "m_tempArray != NULL") && bound;
    if (!bound) {
        return;
    }

    unsigned short reading = 0;
    if (itsAiClimateTemperature->getValue(reading) != LUM_OK) {
        LUM_LOG_DEVINFO(0, L"Error reading AI_SENSOR_CLIMA_TEMP_LEVEL");
        failPeriod();
        return;
    }
    // A sensor stuck at either end of its scale measures nothing: regulating
    // on it would drive the Peltier to full power.
    if (reading == 0 || reading == kSensorMax) {
        LUM_LOG_ERROR(0, L"AI_SENSOR_CLIMA_TEMP_LEVEL reads %u, the end of its scale: sensor fault",
                      static_cast<unsigned>(reading));
        failPeriod();
        return;
    }
    // The drive follows the raw reading; the mean computed further down serves only the band test
    // and the log, so averaging does not slow the regulation.
    const unsigned short level = computePeltierLevel(reading);
    if (itsAoPeltierTemperature->setOutputLevel(level) != LUM_OK) {
        LUM_LOG_DEVINFO(0, L"Error writing AO_PELTIER_CLIMA_TEMP_CONTROL");
        failPeriod();
        return;
    }
    // Counts only periods with a usable reading and a successful write, so LogInterval is measured
    // in those.
    ++m_logCounter;

    const unsigned short mean = computeMeanTemperature(reading);
    const double degrees = mean / 1000.0;
    // Loaded once, so both limits come from the same target even if another thread sets a new one
    // meanwhile.
    const uint32_t target = m_tempTarget.load(std::memory_order_relaxed);
    // With a target of 37000 and a tolerance of 500 the band is 36500 to 37500, both ends
    // included.
    const uint32_t lower = target - m_tempTolerance;
    const uint32_t upper = target + m_tempTolerance;
    const bool inRange = lower <= mean && mean <= upper;

    // ">=": a new, shorter interval must not leave the counter past it.
    if (m_logCounter >= m_logInterval) {
        if (inRange) {
            LUM_LOG_DEVINFO(0, L"Temperature is %5.2f i.e. ok!", degrees);
        } else {
            LUM_LOG_DEVINFO(0, L"Temperature is %5.2f i.e. out of range!", degrees);
        }
        m_logCounter = 0;
    }

    // Only changes are reported: 0 stands for in range and 1 for out of range, while from 2 the
    // next result is reported whichever it is. A failed period returns earlier and leaves this
    // state as it was.
    switch (m_temperatureState) {
    case 0:
        if (!inRange) {
            m_temperatureState = 1;
            itsTemperatureMonitoringCbif->icTemperatureOutOfRange();
        }
        break;
    case 1:
        if (inRange) {
            m_temperatureState = 0;
            itsTemperatureMonitoringCbif->icTemperatureInRange();
        }
        break;
    case 2:
        m_temperatureState = inRange ? 0 : 1;
        if (inRange) {
            itsTemperatureMonitoringCbif->icTemperatureInRange();
        } else {
            itsTemperatureMonitoringCbif->icTemperatureOutOfRange();
        }
        break;
    default:
        PLA_CHECK("Assert", false, "false");
        break;
    }
}

// One PI step from reading to drive level. With scales P = 2 and I = 100, a target of 37000, a
// reading of 36000, an integral of 0 and no hold, e is 1000 and the integral becomes 1000; u is
// (1000 + 1000 / 100) * 2 = 2020 and the level 32767 - 2020 = 30747. A reading below the target
// thus gives a level below 32767, one above it a higher level.
unsigned short TemperatureMonitoringImpl::computePeltierLevel(unsigned short reading) {
    // Guards the divisions below, as the scales are known to be good only after a successful
    // inInitialise().
    if (!PLA_CHECK("Require", m_adcScaleP > 0 && m_adcScaleI > 0, "m_adcScaleP > 0 && m_adcScaleI > 0")) {
        return kNeutralLevel;
    }
    const int32_t e = static_cast<int32_t>(m_tempTarget.load(std::memory_order_relaxed)) - int32_t{reading};
    s_integral += e;
    // Stops the integral where its share alone reaches full scale, as it would otherwise grow
    // through a long deviation and take as long to unwind. With I = 100 and P = 2 the limit is
    // 1638400, and 1638400 / 100 * 2 = 32768. The largest product, 9999 * 32768 = 327647232, fits
    // in 32 bits.
    const int32_t limit = (m_adcScaleI * 32768) / m_adcScaleP;
    if (s_integral > limit) {
        s_integral = limit;
    }
    if (s_integral < -limit) {
        s_integral = (-m_adcScaleI * 32768) / m_adcScaleP;
    }
    // The division drops the remainder: with I = 100 an integral of 99 adds nothing yet.
    int32_t u = (e + s_integral / m_adcScaleI) * m_adcScaleP;
    if (u > 32767) {
        u = 32767;
    } else if (u < -32768) {
        u = -32768;
    }
    // A change of direction is held at 0 for five periods.
    if (u < 0) {
        if (s_holdCounter > 0) {
            --s_holdCounter;
            u = 0;
        } else {
            s_holdCounter = -kHold;
        }
    } else {
        if (s_holdCounter < 0) {
            ++s_holdCounter;
            u = 0;
        } else {
            s_holdCounter = kHold;
        }
    }
    // Maps the clamped range onto 16 bits without wrapping: u = 32767 gives 0, u = 0 gives 32767
    // and u = -32768 gives 65535.
    return static_cast<unsigned short>(32767 - u);
}

unsigned short TemperatureMonitoringImpl::computeMeanTemperature(unsigned short reading) {
    // An index equal to the length is valid here: it means the last entry was just filled. If the
    // ring cannot be used, the reading itself serves as the mean.
    if (!PLA_CHECK("Require", m_tempArrIndex <= m_tempArrayLength, "m_tempArrIndex <= m_tempArrayLength") ||
        !PLA_CHECK("Require", m_tempArray != nullptr && m_tempArrIndex >= 0, "m_tempArray != NULL")) {
        return reading;
    }
    // Wraps on the reading after a full round: with a length of 3 the index goes 1, 2, 3, then
    // back to 0, where the oldest entry is overwritten.
    if (m_tempArrIndex == m_tempArrayLength) {
        m_tempArrIndex = 0;
    }
    m_tempArray[static_cast<std::size_t>(m_tempArrIndex)] = reading;
    ++m_tempArrIndex;
    // 32 bits are enough: 500 entries of 65535 add up to 32767500.
    uint32_t sum = 0;
    uint32_t count = 0;
    for (int i = 0; i < m_tempArrayLength; ++i) {
        // A zero entry has not been written yet: the new ring is all zeros and trRegulate() turns
        // away a reading of 0. With 20000 and 21000 in a ring of 4, the mean is 41000 / 2 = 20500,
        // not 41000 / 4.
        if (m_tempArray[static_cast<std::size_t>(i)] != 0) {
            sum += m_tempArray[static_cast<std::size_t>(i)];
            ++count;
        }
    }
    // Keeps the division from a zero count. The reading stored above is not 0 when it comes from
    // trRegulate(), so count is then at least 1.
    if (count == 0) {
        LUM_LOG_ERROR(0, L"Falied to caluculate temp mean value");
        return reading;
    }
    return static_cast<unsigned short>(sum / count);
}
