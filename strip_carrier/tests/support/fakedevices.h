#pragma once
// Recording fakes of the device library's objects and controls. One
// FakeDevices object stands for the whole board: it creates a fake of every
// device and installs the six control singletons (LumStepperMotorCtrl::
// instance() and the others then hand out the fakes), so module code runs
// unchanged against it. Create it before the module under test and destroy
// it after the module (and its threads) are gone.
//
//   FakeDevices dev;
//   dev.stepper(SM_MOTOR_WS1_Z_MOVE).script("moveAbs", {LUM_TIME_OUT});
//   ... run the module ...
//   EXPECT_EQ(dev.log().texts(), (std::vector<std::string>{
//       "SM_MOTOR_WS1_Z_MOVE.moveAbs(1200,500,2000)", "DC_PUMP_WS1_SUCTION.run(65000,3000)"}));
//
// The fakes keep the state a module reads back: a stepper's position follows
// its successful moves, an output or level reads back what was set, an input
// reads what the test set. A timed DC run that succeeds lasts its time on
// the system clock (scale it with plat::setTimeScaleForTest).
#include "calllog.h"
#include "fakedevice.h"

#include "LumAnalogInputCtrl.h"
#include "LumAnalogOutputCtrl.h"
#include "LumDCMotorCtrl.h"
#include "LumDigitalInputCtrl.h"
#include "LumDigitalOutputCtrl.h"
#include "LumODModule.h"
#include "LumStepperMotorCtrl.h"

#include <array>
#include <atomic>
#include <memory>

namespace sctest {

// Names of the device ids, as the call log shows them.
const char* deviceName(STEPPER_MOTOR id);
const char* deviceName(DC_MOTOR id);
const char* deviceName(DIGITAL_INPUT id);
const char* deviceName(DIGITAL_OUTPUT id);
const char* deviceName(ANALOG_INPUT id);
const char* deviceName(ANALOG_OUTPUT id);

// Logged: every operation but getReferencePosition.
class FakeStepperMotor : public LumStepperMotor, public FakeDevice {
public:
    FakeStepperMotor(CallLog& log, STEPPER_MOTOR id) : FakeDevice(log, deviceName(id)) {}
    LUM_RETVAL initialise() override;
    // Ends at the reference position.
    LUM_RETVAL gotoHome(unsigned short speed, unsigned short ramp) override;
    LUM_RETVAL getPosition(unsigned int& position) override;
    unsigned int getReferencePosition() override { return m_reference.load(); }
    LUM_RETVAL moveAbs(unsigned int position, unsigned int speed, unsigned int ramp) override;
    // Direction 0 towards lower counts.
    LUM_RETVAL moveRel(unsigned int steps, unsigned int speed, unsigned int ramp, unsigned char direction) override;
    LUM_RETVAL stop() override;
    LUM_RETVAL smoothStop() override;
    LUM_RETVAL shake(unsigned int steps, unsigned int speed, unsigned int ramp, unsigned char direction) override;
    LUM_RETVAL syncPosition() override;

    unsigned int position() const { return m_position.load(); }
    void setPosition(unsigned int position) { m_position.store(position); }
    void setReferencePosition(unsigned int position) { m_reference.store(position); }

protected:
    bool classInvariant() override { return true; }

private:
    std::atomic<unsigned int> m_position{0};
    std::atomic<unsigned int> m_reference{0};
};

// run(level, time) lasts time ms when it succeeds and returns at once when
// its scripted result is a failure (a refused start).
class FakeDCMotor : public LumDCMotor, public FakeDevice {
public:
    FakeDCMotor(CallLog& log, DC_MOTOR id) : FakeDevice(log, deviceName(id)) {}
    LUM_RETVAL initialise() override;
    LUM_RETVAL run(unsigned int level) override;
    LUM_RETVAL run(unsigned int level, unsigned int timeMs) override;
    LUM_RETVAL stop() override;

    // On from run(level), and during a timed run, until stop or the run's end.
    bool running() const { return m_running.load(); }

protected:
    bool classInvariant() override { return true; }

private:
    std::atomic<bool> m_running{false};
};

class FakeDigitalInput : public LumDigitalInput, public FakeDevice {
public:
    FakeDigitalInput(CallLog& log, DIGITAL_INPUT id) : FakeDevice(log, deviceName(id)) {}
    LUM_RETVAL initialise() override;
    LUM_RETVAL getActive(bool& active) override;

    void setActive(bool active) { m_active.store(active); }

protected:
    bool classInvariant() override { return true; }

private:
    std::atomic<bool> m_active{false};
};

class FakeDigitalOutput : public virtual LumDigitalOutput, public FakeDevice {
public:
    FakeDigitalOutput(CallLog& log, DIGITAL_OUTPUT id) : FakeDevice(log, deviceName(id)) {}
    LUM_RETVAL initialise() override;
    LUM_RETVAL setActive(bool active) override;
    LUM_RETVAL getActive(bool& active) override;

    bool active() const { return m_active.load(); }

protected:
    bool classInvariant() override { return true; }

private:
    std::atomic<bool> m_active{false};
};

// The OD module's triggers (DO_OD_MEASURE_REF, DO_OD_MEASURE_OD): outputs
// that can wait for their measurement. wait's value is the status byte.
class FakeODTrigger : public FakeDigitalOutput, public LumODModule {
public:
    FakeODTrigger(CallLog& log, DIGITAL_OUTPUT id) : FakeDigitalOutput(log, id) {}
    LUM_RETVAL wait(unsigned int timeout, char& status) override;

protected:
    bool classInvariant() override { return true; }
};

// Logged: every operation but the two level getters without a result code.
class FakeAnalogInput : public LumAnalogInput, public FakeDevice {
public:
    FakeAnalogInput(CallLog& log, ANALOG_INPUT id) : FakeDevice(log, deviceName(id)) {}
    LUM_RETVAL initialise() override;
    LUM_RETVAL getValue(unsigned short& value) override;
    LUM_RETVAL setGain(double gain) override;
    LUM_RETVAL getGain(double& gain) override;
    LUM_RETVAL setTimeForMeanValue(unsigned int time) override;
    // The mean is the value (scripted or set); the time stamp the tick count.
    LUM_RETVAL getAverageMean(double& mean, unsigned int& timestamp) override;
    // Every one of the count values is the value.
    LUM_RETVAL getDetecSig(double* values, unsigned int count, unsigned int* times) override;

    void setValue(double value) { m_value.store(value); }

protected:
    bool classInvariant() override { return true; }

private:
    std::atomic<double> m_value{0.0};
    std::atomic<double> m_gain{1.0};
};

// Logged: the operations with a result code and setDefaultOutputLevel.
class FakeAnalogOutput : public LumAnalogOutput, public FakeDevice {
public:
    FakeAnalogOutput(CallLog& log, ANALOG_OUTPUT id) : FakeDevice(log, deviceName(id)) {}
    LUM_RETVAL initialise() override;
    LUM_RETVAL getOutputLevel(unsigned short& level) override;
    LUM_RETVAL setOutputLevel(unsigned short level) override;
    unsigned int getMaxOutputLevel() override { return m_max.load(); }
    unsigned int getDefaultOutputLevel() override { return m_default.load(); }
    void setDefaultOutputLevel(unsigned short level) override;
    // Back to the default level.
    LUM_RETVAL reset() override;

    unsigned short level() const { return m_level.load(); }
    void setMaxOutputLevel(unsigned int max) { m_max.store(max); }

protected:
    bool classInvariant() override { return true; }

private:
    std::atomic<unsigned short> m_level{0};
    std::atomic<unsigned int> m_default{0};
    std::atomic<unsigned int> m_max{65535};
};

class FakeDevices;

// The controls hand out the fakes (null for a withheld id or one out of range).
class FakeStepperMotorCtrl : public LumStepperMotorCtrl, public FakeDevice {
public:
    FakeStepperMotorCtrl(CallLog& log, FakeDevices& devices)
        : FakeDevice(log, "StepperMotorCtrl"), m_devices(devices) {}
    LumStepperMotor* getMotor(STEPPER_MOTOR motorId) override;
    LUM_RETVAL calibrateAllMotors() override;
    void setShakeFlag(bool shaking) override;
    LUM_RETVAL initialise() override;
    bool getShakeFlag() override { return m_shaking.load(); }

protected:
    bool classInvariant() override { return true; }

private:
    FakeDevices& m_devices;
    std::atomic<bool> m_shaking{false};
};

class FakeDCMotorCtrl : public LumDCMotorCtrl {
public:
    explicit FakeDCMotorCtrl(FakeDevices& devices) : m_devices(devices) {}
    LumDCMotor* getDCMotor(DC_MOTOR motorId) override;
    LUM_RETVAL initialise() override { return LUM_OK; }

protected:
    bool classInvariant() override { return true; }

private:
    FakeDevices& m_devices;
};

class FakeDigitalInputCtrl : public LumDigitalInputCtrl {
public:
    explicit FakeDigitalInputCtrl(FakeDevices& devices) : m_devices(devices) {}
    LumDigitalInput* getDigitalInput(DIGITAL_INPUT id) override;
    LUM_RETVAL initialise() override { return LUM_OK; }

protected:
    bool classInvariant() override { return true; }

private:
    FakeDevices& m_devices;
};

class FakeDigitalOutputCtrl : public LumDigitalOutputCtrl {
public:
    explicit FakeDigitalOutputCtrl(FakeDevices& devices) : m_devices(devices) {}
    LumDigitalOutput* getDigitalOutput(DIGITAL_OUTPUT id) override;
    LUM_RETVAL initialise() override { return LUM_OK; }

protected:
    bool classInvariant() override { return true; }

private:
    FakeDevices& m_devices;
};

class FakeAnalogInputCtrl : public LumAnalogInputCtrl {
public:
    explicit FakeAnalogInputCtrl(FakeDevices& devices) : m_devices(devices) {}
    LumAnalogInput* getAnalogInput(ANALOG_INPUT id) override;
    LUM_RETVAL initialise() override { return LUM_OK; }

protected:
    bool classInvariant() override { return true; }

private:
    FakeDevices& m_devices;
};

class FakeAnalogOutputCtrl : public LumAnalogOutputCtrl {
public:
    explicit FakeAnalogOutputCtrl(FakeDevices& devices) : m_devices(devices) {}
    LumAnalogOutput* getAnalogOutput(ANALOG_OUTPUT id) override;
    LUM_RETVAL initialise() override { return LUM_OK; }

protected:
    bool classInvariant() override { return true; }

private:
    FakeDevices& m_devices;
};

class FakeDevices {
public:
    FakeDevices();
    ~FakeDevices();
    FakeDevices(const FakeDevices&) = delete;
    FakeDevices& operator=(const FakeDevices&) = delete;

    CallLog& log() { return m_log; }

    FakeStepperMotor& stepper(STEPPER_MOTOR id) { return *m_steppers.at(id); }
    FakeDCMotor& dcMotor(DC_MOTOR id) { return *m_dcMotors.at(id); }
    FakeDigitalInput& digitalInput(DIGITAL_INPUT id) { return *m_digitalInputs.at(id); }
    // For DO_OD_MEASURE_REF and DO_OD_MEASURE_OD a FakeODTrigger.
    FakeDigitalOutput& digitalOutput(DIGITAL_OUTPUT id) { return *m_digitalOutputs.at(id); }
    FakeODTrigger& odTrigger(DIGITAL_OUTPUT id);
    FakeAnalogInput& analogInput(ANALOG_INPUT id) { return *m_analogInputs.at(id); }
    FakeAnalogOutput& analogOutput(ANALOG_OUTPUT id) { return *m_analogOutputs.at(id); }
    FakeStepperMotorCtrl& stepperControl() { return *m_stepperCtrl; }

    // The control hands out null for the id from now on (a missing device).
    void withhold(STEPPER_MOTOR id) { m_withheldSteppers.at(id).store(true); }
    void withhold(DC_MOTOR id) { m_withheldDCMotors.at(id).store(true); }
    void withhold(DIGITAL_INPUT id) { m_withheldDigitalInputs.at(id).store(true); }
    void withhold(DIGITAL_OUTPUT id) { m_withheldDigitalOutputs.at(id).store(true); }
    void withhold(ANALOG_INPUT id) { m_withheldAnalogInputs.at(id).store(true); }
    void withhold(ANALOG_OUTPUT id) { m_withheldAnalogOutputs.at(id).store(true); }
    // Every device is handed out again.
    void unwithholdAll();

    // Ends every hold of every device (before a module with a held call is destroyed).
    void unholdAll();

    // What the controls hand out.
    LumStepperMotor* handOut(STEPPER_MOTOR id);
    LumDCMotor* handOut(DC_MOTOR id);
    LumDigitalInput* handOut(DIGITAL_INPUT id);
    LumDigitalOutput* handOut(DIGITAL_OUTPUT id);
    LumAnalogInput* handOut(ANALOG_INPUT id);
    LumAnalogOutput* handOut(ANALOG_OUTPUT id);

private:
    template <class Fake, std::size_t N>
    using Devices = std::array<std::unique_ptr<Fake>, N>;
    template <std::size_t N>
    using Flags = std::array<std::atomic<bool>, N>;

    CallLog m_log;
    Devices<FakeStepperMotor, MAX_NO_STEPPER_MOTOR> m_steppers;
    Devices<FakeDCMotor, MAX_NO_DC_MOTOR> m_dcMotors;
    Devices<FakeDigitalInput, MAX_NO_DIGITAL_INPUT> m_digitalInputs;
    Devices<FakeDigitalOutput, MAX_NO_DIGITAL_OUTPUT> m_digitalOutputs;
    Devices<FakeAnalogInput, MAX_NO_ANALOG_INPUT> m_analogInputs;
    Devices<FakeAnalogOutput, MAX_NO_ANALOG_OUTPUT> m_analogOutputs;
    Flags<MAX_NO_STEPPER_MOTOR> m_withheldSteppers{};
    Flags<MAX_NO_DC_MOTOR> m_withheldDCMotors{};
    Flags<MAX_NO_DIGITAL_INPUT> m_withheldDigitalInputs{};
    Flags<MAX_NO_DIGITAL_OUTPUT> m_withheldDigitalOutputs{};
    Flags<MAX_NO_ANALOG_INPUT> m_withheldAnalogInputs{};
    Flags<MAX_NO_ANALOG_OUTPUT> m_withheldAnalogOutputs{};
    // Constructed last: constructing a control installs it as the singleton.
    std::unique_ptr<FakeStepperMotorCtrl> m_stepperCtrl;
    std::unique_ptr<FakeDCMotorCtrl> m_dcMotorCtrl;
    std::unique_ptr<FakeDigitalInputCtrl> m_digitalInputCtrl;
    std::unique_ptr<FakeDigitalOutputCtrl> m_digitalOutputCtrl;
    std::unique_ptr<FakeAnalogInputCtrl> m_analogInputCtrl;
    std::unique_ptr<FakeAnalogOutputCtrl> m_analogOutputCtrl;
};

} // namespace sctest
