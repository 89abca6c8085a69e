/*
 * Plays the board's devices for module code. A module asks a control for a device, the control
 * passes the id to FakeDevices::handOut, and the module gets the fake from the array slot of that
 * id, or null. Each logged operation opens a FakeDevice Scope, which logs the call, waits out a
 * hold and takes the reply; on success the fake then updates or reads its own state. That state is
 * held in atomics, so test and module threads can both touch it. The entries share one CallLog,
 * which shows the order across devices.
 */
#include "fakedevices.h"

#include "plat/clock.h"

#include <gtest/gtest.h>

namespace sctest {

namespace {

template <class Id, std::size_t N>
const char* nameIn(const char* const (&names)[N], Id id) {
    return static_cast<std::size_t>(id) < N ? names[id] : "UNDEFINED";
}

// The position in each of these tables is the device id, so the names have to stand in the order
// of the enum.
const char* const kSteppers[] = {"SM_MOTOR_DISP_RAD_MOVE", "SM_MOTOR_DISP_Z_MOVE", "SM_MOTOR_DISP_CON_Z_MOVE",
                                 "SM_MOTOR_WS1_Z_MOVE",    "SM_MOTOR_WS2_Z_MOVE",  "SM_MOTOR_DRIER_Z_MOVE",
                                 "SM_MOTOR_ROT_MOVE",      "SM_PUMP_DISP_LARGE_DISP"};
const char* const kDCMotors[] = {"DC_PUMP_DISP",         "DC_PUMP_WS1_BUFFER_FEED", "DC_PUMP_WASTE",
                                 "DC_PUMP_DRIER_SUCTION", "DC_PUMP_WS1_SUCTION",     "DC_PUMP_WS2_SUCTION",
                                 "DC_PUMP_WATER_FEED",    "DC_PUMP_DOOR_MOVE"};
const char* const kDigitalInputs[] = {
    "DI_SENSOR_DISP_RAD_MOVE_HOME", "DI_SENSOR_WB1_LEVEL",          "DI_SENSOR_WB2_LEVEL",
    "DI_SENSOR_DISP_Z_MOVE_HOME",   "DI_SENSOR_WASTE_FULL",         "DI_SENSOR_DEST_WATER_LEVEL",
    "DI_SENSOR_DISP_CON_Z_MOVE_HOME", "DI_SENSOR_WS1_Z_MOVE_HOME",  "DI_SENSOR_WS2_Z_MOVE_HOME",
    "DI_SENSOR_DRIER_Z_MOVE_HOME",  "DI_SENSOR_ROT_MOVE_HOME",      "DI_SENSOR_DOOR_CLOSED",
    "DI_SENSOR_DOOR_OPEN",          "DI_SPARE"};
const char* const kDigitalOutputs[] = {
    "DO_VALVE_DISP_WATER_FEED",     "DO_VALVE_DISP_PIP_CHOICE", "DO_VALVE_WB_MEDIA_SELECTION1",
    "DO_VALVE_WB_MEDIA_SELECTION2", "DO_VALVE_WB_MEDIA_SELECTION3", "DO_VALVE_WS1_WASH",
    "DO_VALVE_WS2_WASH",            "DO_VALVE_DRIER_SUCTION",   "DO_VALVE_CLEAN_DRY_SUCTION_NEEDLE",
    "DO_OD_MEASURE_REF",            "DO_OD_MEASURE_OD",         "DO_VALVE_WB_MEDIA_SELECTION4"};
const char* const kAnalogInputs[] = {
    "AI_SENSOR_CLIMA_TEMP_LEVEL", "AI_OD_RESULT1",     "AI_OD_RESULT2",     "AI_OD_LED1",    "AI_OD_LED2",
    "AI_OD_REF1",                 "AI_OD_STD_REF1",    "AI_OD_REF2",        "AI_OD_STD_REF2", "AI_OD_SENSOR1",
    "AI_OD_STD_SENSOR1",          "AI_OD_SENSOR2",     "AI_OD_STD_SENSOR2", "AI_OD_PLUS_5V", "AI_OD_PLUS_12V",
    "AI_OD_MINUS_12V",            "AI_OD_VALUEODCAL1", "AI_OD_VALUEODCAL2", "AI_SPARE"};
const char* const kAnalogOutputs[] = {
    "AO_PELTIER_CLIMA_TEMP_CONTROL", "AO_FAN_CLIMA_COOLING", "AO_OD_SET_LED1",     "AO_OD_SET_LED2",
    "AO_OD_SET_REF1",                "AO_OD_SET_REF2",       "AO_FAN_CABINET",     "AO_OD_CALIBOD1_TMP",
    "AO_OD_CALIBOD2_TMP",            "AO_TEMP_CALIB_TMP",    "AO_OD_CALIB_PRM"};

// A table whose length differs from the device count stops the build. Order is not checked, so two
// swapped names would compile and label the wrong devices.
static_assert(std::size(kSteppers) == MAX_NO_STEPPER_MOTOR);
static_assert(std::size(kDCMotors) == MAX_NO_DC_MOTOR);
static_assert(std::size(kDigitalInputs) == MAX_NO_DIGITAL_INPUT);
static_assert(std::size(kDigitalOutputs) == MAX_NO_DIGITAL_OUTPUT);
static_assert(std::size(kAnalogInputs) == MAX_NO_ANALOG_INPUT);
static_assert(std::size(kAnalogOutputs) == MAX_NO_ANALOG_OUTPUT);

double arg(unsigned int value) {
    return static_cast<double>(value);
}

} // namespace

const char* deviceName(STEPPER_MOTOR id) { return nameIn(kSteppers, id); }
const char* deviceName(DC_MOTOR id) { return nameIn(kDCMotors, id); }
const char* deviceName(DIGITAL_INPUT id) { return nameIn(kDigitalInputs, id); }
const char* deviceName(DIGITAL_OUTPUT id) { return nameIn(kDigitalOutputs, id); }
const char* deviceName(ANALOG_INPUT id) { return nameIn(kAnalogInputs, id); }
const char* deviceName(ANALOG_OUTPUT id) { return nameIn(kAnalogOutputs, id); }

// --- stepper motor ---

LUM_RETVAL FakeStepperMotor::initialise() {
    // The temporary Scope lives to the end of the return expression, so start and end of the call
    // are both logged before the caller gets the result.
    return Scope(*this, "initialise", {}).result();
}

LUM_RETVAL FakeStepperMotor::gotoHome(unsigned short speed, unsigned short ramp) {
    Scope call(*this, "gotoHome", {arg(speed), arg(ramp)});
    if (call.ok()) {
        // State changes after the hold and before the Scope ends: while gotoHome is held,
        // position() still gives the old value, and once its end is logged the new one is in
        // place. A failed call changes nothing.
        m_position.store(m_reference.load());
    }
    return call.result();
}

LUM_RETVAL FakeStepperMotor::getPosition(unsigned int& position) {
    Scope call(*this, "getPosition", {});
    if (call.ok()) {
        // A scripted value wins over the position but does not replace it: after moveAbs to 500, a
        // reply of {LUM_OK, 1200.0} reads 1200 and a following plain LUM_OK reads 500 again. On
        // failure the caller's variable stays untouched.
        position = static_cast<unsigned int>(call.value(m_position.load()));
    }
    return call.result();
}

LUM_RETVAL FakeStepperMotor::moveAbs(unsigned int position, unsigned int speed, unsigned int ramp) {
    Scope call(*this, "moveAbs", {arg(position), arg(speed), arg(ramp)});
    if (call.ok()) {
        m_position.store(position);
    }
    return call.result();
}

LUM_RETVAL FakeStepperMotor::moveRel(unsigned int steps, unsigned int speed, unsigned int ramp,
                                     unsigned char direction) {
    Scope call(*this, "moveRel", {arg(steps), arg(speed), arg(ramp), arg(direction)});
    if (call.ok()) {
        // From position 100, 30 steps with direction 0 end at 70, with any other direction at 130.
        m_position.store(direction == 0 ? m_position.load() - steps : m_position.load() + steps);
    }
    return call.result();
}

LUM_RETVAL FakeStepperMotor::stop() {
    // Moves change the position in one step, so stop has no motion to cut short and leaves the
    // position alone.
    return Scope(*this, "stop", {}).result();
}

LUM_RETVAL FakeStepperMotor::smoothStop() {
    return Scope(*this, "smoothStop", {}).result();
}

LUM_RETVAL FakeStepperMotor::shake(unsigned int steps, unsigned int speed, unsigned int ramp,
                                   unsigned char direction) {
    return Scope(*this, "shake", {arg(steps), arg(speed), arg(ramp), arg(direction)}).result();
}

LUM_RETVAL FakeStepperMotor::syncPosition() {
    return Scope(*this, "syncPosition", {}).result();
}

// --- DC motor ---

LUM_RETVAL FakeDCMotor::initialise() {
    return Scope(*this, "initialise", {}).result();
}

LUM_RETVAL FakeDCMotor::run(unsigned int level) {
    Scope call(*this, "run", {arg(level)});
    if (call.ok()) {
        m_running.store(true);
    }
    return call.result();
}

LUM_RETVAL FakeDCMotor::run(unsigned int level, unsigned int timeMs) {
    Scope call(*this, "run", {arg(level), arg(timeMs)});
    if (call.ok()) {
        // On for its time on the system clock, unless stop switches it off first.
        m_running.store(true);
        // The calling thread sleeps here with the Scope still open, so entries of other devices
        // can fall between the start and the end of this run. A stop from another thread clears
        // m_running at once but does not shorten the sleep.
        plat::sleepMs(timeMs);
        m_running.store(false);
    }
    return call.result();
}

LUM_RETVAL FakeDCMotor::stop() {
    Scope call(*this, "stop", {});
    if (call.ok()) {
        m_running.store(false);
    }
    return call.result();
}

// --- digital inputs and outputs ---

LUM_RETVAL FakeDigitalInput::initialise() {
    return Scope(*this, "initialise", {}).result();
}

LUM_RETVAL FakeDigitalInput::getActive(bool& active) {
    Scope call(*this, "getActive", {});
    if (call.ok()) {
        // The state goes through value() as 1.0 or 0.0 because a reply carries a double; any
        // scripted value other than 0 reads as active.
        active = call.value(m_active.load() ? 1.0 : 0.0) != 0.0;
    }
    return call.result();
}

LUM_RETVAL FakeDigitalOutput::initialise() {
    return Scope(*this, "initialise", {}).result();
}

LUM_RETVAL FakeDigitalOutput::setActive(bool active) {
    Scope call(*this, "setActive", {active ? 1.0 : 0.0});
    if (call.ok()) {
        m_active.store(active);
    }
    return call.result();
}

LUM_RETVAL FakeDigitalOutput::getActive(bool& active) {
    Scope call(*this, "getActive", {});
    if (call.ok()) {
        active = call.value(m_active.load() ? 1.0 : 0.0) != 0.0;
    }
    return call.result();
}

LUM_RETVAL FakeODTrigger::wait(unsigned int timeout, char& status) {
    Scope call(*this, "wait", {arg(timeout)});
    // Unlike the reads above, this writes the status whatever the result, so a scripted failure
    // can carry a status byte too; with no value scripted it is 0. The timeout is only logged; a
    // hold is what makes the call last.
    status = static_cast<char>(call.value(0.0));
    return call.result();
}

// --- analog inputs and outputs ---

LUM_RETVAL FakeAnalogInput::initialise() {
    return Scope(*this, "initialise", {}).result();
}

LUM_RETVAL FakeAnalogInput::getValue(unsigned short& value) {
    Scope call(*this, "getValue", {});
    if (call.ok()) {
        // The fraction is cut off, so a set value of 12.7 reads 12 here while getAverageMean gives
        // 12.7. The value has to fit an unsigned short, as the conversion is undefined outside its
        // range.
        value = static_cast<unsigned short>(call.value(m_value.load()));
    }
    return call.result();
}

LUM_RETVAL FakeAnalogInput::setGain(double gain) {
    Scope call(*this, "setGain", {gain});
    if (call.ok()) {
        // The gain is only kept for getGain; it does not scale what getValue or the mean return.
        m_gain.store(gain);
    }
    return call.result();
}

LUM_RETVAL FakeAnalogInput::getGain(double& gain) {
    Scope call(*this, "getGain", {});
    if (call.ok()) {
        gain = call.value(m_gain.load());
    }
    return call.result();
}

LUM_RETVAL FakeAnalogInput::setTimeForMeanValue(unsigned int time) {
    return Scope(*this, "setTimeForMeanValue", {arg(time)}).result();
}

LUM_RETVAL FakeAnalogInput::getAverageMean(double& mean, unsigned int& timestamp) {
    Scope call(*this, "getAverageMean", {});
    if (call.ok()) {
        mean = call.value(m_value.load());
        timestamp = plat::tickCount();
    }
    return call.result();
}

LUM_RETVAL FakeAnalogInput::getDetecSig(double* values, unsigned int count, unsigned int* times) {
    // One Scope covers the whole series, so it makes one log entry and uses up one reply however
    // large count is. Both arrays need room for count elements; count 0 writes nothing.
    Scope call(*this, "getDetecSig", {arg(count)});
    if (call.ok()) {
        for (unsigned int i = 0; i < count; ++i) {
            values[i] = call.value(m_value.load());
            times[i] = plat::tickCount();
        }
    }
    return call.result();
}

LUM_RETVAL FakeAnalogOutput::initialise() {
    return Scope(*this, "initialise", {}).result();
}

LUM_RETVAL FakeAnalogOutput::getOutputLevel(unsigned short& level) {
    Scope call(*this, "getOutputLevel", {});
    if (call.ok()) {
        level = static_cast<unsigned short>(call.value(m_level.load()));
    }
    return call.result();
}

LUM_RETVAL FakeAnalogOutput::setOutputLevel(unsigned short level) {
    Scope call(*this, "setOutputLevel", {arg(level)});
    if (call.ok()) {
        m_level.store(level);
    }
    return call.result();
}

void FakeAnalogOutput::setDefaultOutputLevel(unsigned short level) {
    Scope call(*this, "setDefaultOutputLevel", {arg(level)});
    // With no result to return, the default is stored even when the scripted reply is a failure,
    // and that reply is used up all the same. The output level itself does not change until a
    // reset or setOutputLevel succeeds.
    m_default.store(level);
}

LUM_RETVAL FakeAnalogOutput::reset() {
    Scope call(*this, "reset", {});
    if (call.ok()) {
        m_level.store(static_cast<unsigned short>(m_default.load()));
    }
    return call.result();
}

// --- controls ---

LumStepperMotor* FakeStepperMotorCtrl::getMotor(STEPPER_MOTOR motorId) {
    // Handing out is not logged and cannot be scripted; a test makes it fail with
    // FakeDevices::withhold.
    return m_devices.handOut(motorId);
}

LUM_RETVAL FakeStepperMotorCtrl::calibrateAllMotors() {
    return Scope(*this, "calibrateAllMotors", {}).result();
}

void FakeStepperMotorCtrl::setShakeFlag(bool shaking) {
    Scope call(*this, "setShakeFlag", {shaking ? 1.0 : 0.0});
    m_shaking.store(shaking);
}

LUM_RETVAL FakeStepperMotorCtrl::initialise() {
    return Scope(*this, "initialise", {}).result();
}

LumDCMotor* FakeDCMotorCtrl::getDCMotor(DC_MOTOR motorId) {
    return m_devices.handOut(motorId);
}
LumDigitalInput* FakeDigitalInputCtrl::getDigitalInput(DIGITAL_INPUT id) {
    return m_devices.handOut(id);
}
LumDigitalOutput* FakeDigitalOutputCtrl::getDigitalOutput(DIGITAL_OUTPUT id) {
    return m_devices.handOut(id);
}
LumAnalogInput* FakeAnalogInputCtrl::getAnalogInput(ANALOG_INPUT id) {
    return m_devices.handOut(id);
}
LumAnalogOutput* FakeAnalogOutputCtrl::getAnalogOutput(ANALOG_OUTPUT id) {
    return m_devices.handOut(id);
}

// --- the board ---

FakeDevices::FakeDevices() {
    // The loop index becomes the device id, which is what lets handOut and the accessors use an id
    // as array index.
    for (std::size_t i = 0; i < m_steppers.size(); ++i) {
        m_steppers[i] = std::make_unique<FakeStepperMotor>(m_log, static_cast<STEPPER_MOTOR>(i));
    }
    for (std::size_t i = 0; i < m_dcMotors.size(); ++i) {
        m_dcMotors[i] = std::make_unique<FakeDCMotor>(m_log, static_cast<DC_MOTOR>(i));
    }
    for (std::size_t i = 0; i < m_digitalInputs.size(); ++i) {
        m_digitalInputs[i] = std::make_unique<FakeDigitalInput>(m_log, static_cast<DIGITAL_INPUT>(i));
    }
    for (std::size_t i = 0; i < m_digitalOutputs.size(); ++i) {
        const auto id = static_cast<DIGITAL_OUTPUT>(i);
        // These two ids get the subclass with wait, stored as its base in the same array;
        // odTrigger finds the subclass again by dynamic_cast.
        if (id == DO_OD_MEASURE_REF || id == DO_OD_MEASURE_OD) {
            m_digitalOutputs[i] = std::make_unique<FakeODTrigger>(m_log, id);
        } else {
            m_digitalOutputs[i] = std::make_unique<FakeDigitalOutput>(m_log, id);
        }
    }
    for (std::size_t i = 0; i < m_analogInputs.size(); ++i) {
        m_analogInputs[i] = std::make_unique<FakeAnalogInput>(m_log, static_cast<ANALOG_INPUT>(i));
    }
    for (std::size_t i = 0; i < m_analogOutputs.size(); ++i) {
        m_analogOutputs[i] = std::make_unique<FakeAnalogOutput>(m_log, static_cast<ANALOG_OUTPUT>(i));
    }
    // The arrays are full by now, so a handOut through a control finds no empty slot. Only the
    // stepper control gets the log, being the one control that is a FakeDevice itself.
    m_stepperCtrl = std::make_unique<FakeStepperMotorCtrl>(m_log, *this);
    m_dcMotorCtrl = std::make_unique<FakeDCMotorCtrl>(*this);
    m_digitalInputCtrl = std::make_unique<FakeDigitalInputCtrl>(*this);
    m_digitalOutputCtrl = std::make_unique<FakeDigitalOutputCtrl>(*this);
    m_analogInputCtrl = std::make_unique<FakeAnalogInputCtrl>(*this);
    m_analogOutputCtrl = std::make_unique<FakeAnalogOutputCtrl>(*this);
}

FakeDevices::~FakeDevices() {
    // Frees calls still waiting in a hold but does not wait for them to return, so the threads
    // making them must be gone before the devices are.
    unholdAll();
    // The controls go first (their destructors withdraw the singletons), then
    // the devices they hand out.
    m_analogOutputCtrl.reset();
    m_analogInputCtrl.reset();
    m_digitalOutputCtrl.reset();
    m_digitalInputCtrl.reset();
    m_dcMotorCtrl.reset();
    m_stepperCtrl.reset();
}

FakeODTrigger& FakeDevices::odTrigger(DIGITAL_OUTPUT id) {
    auto* trigger = dynamic_cast<FakeODTrigger*>(m_digitalOutputs.at(id).get());
    if (trigger == nullptr) {
        ADD_FAILURE() << deviceName(id) << " is no OD trigger";
        // The failure is already reported; handing back the OD trigger gives the caller a valid
        // reference, so the test can run on. An id beyond the array throws std::out_of_range from
        // at() before this.
        return *dynamic_cast<FakeODTrigger*>(m_digitalOutputs.at(DO_OD_MEASURE_OD).get());
    }
    return *trigger;
}

void FakeDevices::unwithholdAll() {
    auto all = [](auto& flags) {
        for (auto& flag : flags) {
            flag.store(false);
        }
    };
    all(m_withheldSteppers);
    all(m_withheldDCMotors);
    all(m_withheldDigitalInputs);
    all(m_withheldDigitalOutputs);
    all(m_withheldAnalogInputs);
    all(m_withheldAnalogOutputs);
}

void FakeDevices::unholdAll() {
    auto all = [](auto& devices) {
        for (auto& device : devices) {
            device->unholdAll();
        }
    };
    all(m_steppers);
    all(m_dcMotors);
    all(m_digitalInputs);
    all(m_digitalOutputs);
    all(m_analogInputs);
    all(m_analogOutputs);
    // The other five controls are no FakeDevice and have no holds to end.
    if (m_stepperCtrl) {
        m_stepperCtrl->unholdAll();
    }
}

namespace {
template <class Fake, class Devices, class Flags, class Id>
Fake* pick(Devices& devices, Flags& withheld, Id id) {
    const auto index = static_cast<std::size_t>(id);
    // The range test has to come first, since it guards the read of withheld[index]; a negative id
    // becomes a huge index and gives null too. The flag is read on each request, so withhold also
    // works in mid-run.
    if (index >= devices.size() || withheld[index].load()) {
        return nullptr;
    }
    return devices[index].get();
}
} // namespace

// The withheld flags matter on this path only: stepper(id) and the other accessors still reach a
// withheld fake, so a test can go on scripting it.
LumStepperMotor* FakeDevices::handOut(STEPPER_MOTOR id) {
    return pick<FakeStepperMotor>(m_steppers, m_withheldSteppers, id);
}
LumDCMotor* FakeDevices::handOut(DC_MOTOR id) {
    return pick<FakeDCMotor>(m_dcMotors, m_withheldDCMotors, id);
}
LumDigitalInput* FakeDevices::handOut(DIGITAL_INPUT id) {
    return pick<FakeDigitalInput>(m_digitalInputs, m_withheldDigitalInputs, id);
}
LumDigitalOutput* FakeDevices::handOut(DIGITAL_OUTPUT id) {
    return pick<FakeDigitalOutput>(m_digitalOutputs, m_withheldDigitalOutputs, id);
}
LumAnalogInput* FakeDevices::handOut(ANALOG_INPUT id) {
    return pick<FakeAnalogInput>(m_analogInputs, m_withheldAnalogInputs, id);
}
LumAnalogOutput* FakeDevices::handOut(ANALOG_OUTPUT id) {
    return pick<FakeAnalogOutput>(m_analogOutputs, m_withheldAnalogOutputs, id);
}

} // namespace sctest
