// Reading the controller configuration into the device defaults.
#include "COstrand.h"
#include "ErrorHandler.h"

namespace {
// Capacity of the value tables in UpdateConfiguration and the limit passed to the file handler. A
// kind with more than 64 devices cannot be configured, because ReadKey rejects a larger count.
constexpr std::size_t kTableSize = 64;
} // namespace

// Logged after a configuration error, so that the reader can compare the number of values in the
// file with the number of devices the drivers reported. It uses the info callback, not the error
// one.
void COstrand::ReportDeviceCounts() {
    Info("Ostrand Info:");
    Info("Nof Stepper Motors = %d", m_NofStepperMotors);
    Info("Nof Quadrature Encoders = %d", m_NofQuadratureEncoders);
    Info("Nof Analog Inputs = %d", m_NofAnalogInputs);
    Info("Nof Analog Outputs = %d", m_NofAnalogOutputs);
    Info("Nof Digital Inputs = %d", m_NofDigitalInputs);
    Info("Nof Digital Outputs = %d", m_NofDigitalOutputs);
}

// Reads one key of a section into values, or into doubles when that pointer is not null, and
// checks that there is exactly one value per device. An error from the file handler is returned
// unchanged; a wrong number of values or a wrong ID list returns sectionCode. With isId set,
// values must not be null, as the ID check reads it.
MCU_RETVAL COstrand::ReadKey(const char* tag, const char* key, bool isId, unsigned char deviceCount,
                             MCU_RETVAL sectionCode, std::uint32_t* values, double* doubles) {
    // The first key read loads the file; the rest search the text loaded.
    bool reload = m_ReloadPending;
    unsigned char found = 0;
    MCU_RETVAL result =
        doubles != nullptr
            ? m_pConfigFileHandler->GetAllDoubleValues(reload, tag, key, doubles, found, kTableSize)
            : m_pConfigFileHandler->GetAllValues(reload, tag, key, values, found, kTableSize);
    if (result != MCU_OK) {
        return result;
    }
    // Cleared only after a successful read, so a first read that fails leaves the load pending.
    m_ReloadPending = false;
    // The second test matters when both numbers agree but exceed the table: 65 values for 65
    // devices are refused here, before anything indexes past entry 63.
    if (found != deviceCount || found > kTableSize) {
        Error("ERROR. Ostrand: Number of values for %s.%s is not correct in ConfigFile", tag, key);
        ReportDeviceCounts();
        return sectionCode;
    }
    // An ID list must count up from zero, matching the IDs given in Initialize. For three devices
    // 0, 1, 2 passes, while 0, 2, 1 fails at index 1. This ties the position of a value in the
    // other keys to the device it belongs to.
    if (isId) {
        for (unsigned i = 0; i < deviceCount; ++i) {
            if (values[i] != i) {
                Error("ERROR. Ostrand: %s.%s is not correct in ConfigFile", tag, key);
                ReportDeviceCounts();
                return sectionCode;
            }
        }
    }
    return MCU_OK;
}

// Goes through the device kinds one after the other: check the ID list, copy the values of each
// key into the devices as defaults, then reset the devices so that the defaults take effect. A
// kind without devices is skipped, so its section is not read. The first error ends the run, and
// devices reset before it keep what was written to them; Initialize then calls cleanUp.
MCU_RETVAL COstrand::UpdateConfiguration() {
    if (m_pConfigFileHandler == nullptr) {
        return MCU_API_INSTANCE;
    }
    // Makes the first ReadKey load the file again, so a repeated call picks up changes made to it.
    m_ReloadPending = true;
    std::uint32_t v[kTableSize];
    double d[kTableSize];
    // Kept apart from v, which is overwritten by each key read into it.
    std::uint32_t disabled[kTableSize];
    ErrorHandler texts;

// A macro and not a function because its return has to leave UpdateConfiguration itself. The loop
// that runs once makes it behave as a single statement. It is undefined again at the end of the
// function.
#define OSTRAND_READ(tag, key, isId, count, code, values, doubles)                                           \
    do {                                                                                                     \
        MCU_RETVAL r_ = ReadKey(tag, key, isId, count, code, values, doubles);                               \
        if (r_ != MCU_OK) {                                                                                  \
            return r_;                                                                                       \
        }                                                                                                    \
    } while (0)

    // The first failing reset ends the configuration with its own code.
    auto resetFailed = [&](MCU_RETVAL result) {
        Error("%s", texts.GetErrorText(result));
        ReportDeviceCounts();
        return result;
    };

    // The table v is reused for each key, so its values have to be copied into the motors before
    // the next read. Any new key needs its own copy loop directly after its read.
    if (m_NofStepperMotors > 0) {
        const char* tag = "[StepperMotor]";
        const unsigned char n = m_NofStepperMotors;
        const MCU_RETVAL code = MCU_CFG_SM;
        CStepperMotor* m = m_pStepperMotors.get();
        Info("Ostrand: Get Configuration for Stepper Motor");
        OSTRAND_READ(tag, "StepperMotorID", true, n, code, v, nullptr);
        OSTRAND_READ(tag, "DefaultDirection", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            m[i].setDefaultDirection(static_cast<unsigned char>(v[i]));
        }
        OSTRAND_READ(tag, "DefaultSpeed", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            m[i].setDefaultSpeed(v[i]);
        }
        OSTRAND_READ(tag, "DefaultAcceleration", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            m[i].setDefaultAcceleration(static_cast<unsigned short>(v[i]));
        }
        OSTRAND_READ(tag, "DefaultHoldCurrent", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            m[i].setDefaultHoldCurrent(static_cast<unsigned short>(v[i]));
        }
        OSTRAND_READ(tag, "DefaultDriveCurrent", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            m[i].setDefaultDriveCurrent(static_cast<unsigned short>(v[i]));
        }
        OSTRAND_READ(tag, "DefaultAccelerationCurrent", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            m[i].setDefaultAccelerationCurrent(static_cast<unsigned short>(v[i]));
        }
        OSTRAND_READ(tag, "DefaultDecelerationCurrent", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            m[i].setDefaultDecelerationCurrent(static_cast<unsigned short>(v[i]));
        }
        OSTRAND_READ(tag, "DefaultReferencePosition", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            m[i].setDefaultReferencePosition(v[i]);
        }
        OSTRAND_READ(tag, "DefaultMaxPosition", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            m[i].setDefaultMaxPosition(v[i]);
        }
        OSTRAND_READ(tag, "DefaultMinPosition", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            m[i].setDefaultMinPosition(v[i]);
        }
        OSTRAND_READ(tag, "DefaultRefSetup", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            m[i].setDefaultRefSetup(static_cast<unsigned char>(v[i]));
        }
        // Has to be read before the resets below, since reset sets the drive current and
        // setDriveCurrent checks it against this limit.
        OSTRAND_READ(tag, "MaxDriveCurrent", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            m[i].setMaxDriveCurrent(static_cast<unsigned short>(v[i]));
        }
        // The resets wait until all keys of the section are read, so a fault in the file is found
        // before any motor receives a command. Motors have no Disabled key, so each one is reset.
        for (unsigned i = 0; i < n; ++i) {
            MCU_RETVAL result = m[i].reset();
            if (result != MCU_OK) {
                return resetFailed(result);
            }
        }
    }

    if (m_NofAnalogInputs > 0) {
        const char* tag = "[AnalogInput]";
        const unsigned char n = m_NofAnalogInputs;
        const MCU_RETVAL code = MCU_CFG_AI;
        CAnalogInput* a = m_pAnalogInputs.get();
        Info("Ostrand: Get Configuration for Analog Input");
        OSTRAND_READ(tag, "AnalogInputID", true, n, code, v, nullptr);
        // The gain is a fraction and is read into d; the null in place of v is fine because the ID
        // check is off for this key.
        OSTRAND_READ(tag, "DefaultGain", false, n, code, nullptr, d);
        for (unsigned i = 0; i < n; ++i) {
            a[i].SetDefaultGain(d[i]);
        }
        OSTRAND_READ(tag, "DefaultTimeForMeanValue", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            a[i].SetDefaultTimeForMeanValue(v[i]);
        }
        // A value other than 0 skips the reset: the input still has its defaults stored, but they
        // are not applied at start-up.
        OSTRAND_READ(tag, "Disabled", false, n, code, disabled, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            if (disabled[i] == 0) {
                MCU_RETVAL result = a[i].Reset();
                if (result != MCU_OK) {
                    return resetFailed(result);
                }
            }
        }
    }

    if (m_NofAnalogOutputs > 0) {
        const char* tag = "[AnalogOutput]";
        const unsigned char n = m_NofAnalogOutputs;
        const MCU_RETVAL code = MCU_CFG_AO;
        CAnalogOutput* a = m_pAnalogOutputs.get();
        Info("Ostrand: Get Configuration for Analog Output");
        OSTRAND_READ(tag, "AnalogOutputID", true, n, code, v, nullptr);
        OSTRAND_READ(tag, "DefaultOutputLevel", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            a[i].SetDefaultOutputLevel(static_cast<unsigned short>(v[i]));
        }
        OSTRAND_READ(tag, "Disabled", false, n, code, disabled, nullptr);
        // Outputs from 15 on (calibration values) are never written at start-up.
        for (unsigned i = 0; i < n && i < 15; ++i) {
            if (disabled[i] == 0) {
                MCU_RETVAL result = a[i].Reset();
                if (result != MCU_OK) {
                    return resetFailed(result);
                }
            }
        }
    }

    // Encoders have no defaults in the file, so just the ID list is checked. Nothing is written to
    // them, and their counters stay as they are.
    if (m_NofQuadratureEncoders > 0) {
        Info("Ostrand: Get Configuration for Quadrature Encoder");
        OSTRAND_READ("[QuadratureEncoder]", "QuadratureEncoderID", true, m_NofQuadratureEncoders, MCU_CFG_QE,
                     v, nullptr);
    }

    if (m_NofDigitalInputs > 0) {
        const char* tag = "[DigitalInput]";
        const unsigned char n = m_NofDigitalInputs;
        const MCU_RETVAL code = MCU_CFG_DI;
        CDigitalInput* in = m_pDigitalInputs.get();
        Info("Ostrand: Get Configuration for Digital Input");
        OSTRAND_READ(tag, "DigitalInputID", true, n, code, v, nullptr);
        OSTRAND_READ(tag, "DefaultDefineActive", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            in[i].SetDefaultDefineActive(static_cast<unsigned char>(v[i]));
        }
        // Inputs have no Disabled key, so each one is reset once the defaults are stored.
        for (unsigned i = 0; i < n; ++i) {
            MCU_RETVAL result = in[i].Reset();
            if (result != MCU_OK) {
                return resetFailed(result);
            }
        }
    }

    if (m_NofDigitalOutputs > 0) {
        const char* tag = "[DigitalOutput]";
        const unsigned char n = m_NofDigitalOutputs;
        const MCU_RETVAL code = MCU_CFG_DO;
        CDigitalOutput* out = m_pDigitalOutputs.get();
        Info("Ostrand: Get Configuration for Digital Output");
        OSTRAND_READ(tag, "DigitalOutputID", true, n, code, v, nullptr);
        OSTRAND_READ(tag, "DefaultActive", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            out[i].SetDefaultActive(static_cast<unsigned char>(v[i]));
        }
        OSTRAND_READ(tag, "DefaultDefineActive", false, n, code, v, nullptr);
        for (unsigned i = 0; i < n; ++i) {
            out[i].SetDefaultDefineActive(static_cast<unsigned char>(v[i]));
        }
        OSTRAND_READ(tag, "Disabled", false, n, code, disabled, nullptr);
        // Runs after both defaults are stored for all outputs. An output whose Disabled value is
        // not 0 is left untouched here.
        for (unsigned i = 0; i < n; ++i) {
            if (disabled[i] == 0) {
                MCU_RETVAL result = out[i].Reset();
                if (result != MCU_OK) {
                    return resetFailed(result);
                }
            }
        }
    }
#undef OSTRAND_READ
    return MCU_OK;
}
