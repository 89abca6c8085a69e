/*
 * Lets the device stack run without a board. One FakeBoard object implements the seven driver
 * interfaces, and FakeBoardScope makes the access root's factory hand out that same object for
 * each of them. A test sets values, counts and failures in the public members, lets the code above
 * call the drivers, and reads the members back. mcuConfiguration() builds a configuration text
 * that matches the counts. The board must outlive its scope, and the scope must be in place before
 * the root asks the factory for drivers.
 */
#pragma once
// A stand-in for the local-bus driver beneath the controller access root:
// device counts, plain value tables and per-operation failures. Installed as
// the root's driver factory while a FakeBoardScope lives.
#include "COstrand.h"

#include "CAnalogInputDriver.h"
#include "CAnalogOutputDriver.h"
#include "CDigitalInputDriver.h"
#include "CDigitalOutputDriver.h"
#include "CODModuleDriver.h"
#include "CQuadratureEncoderDriver.h"
#include "CStepperMotorDriver.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace lumtest {

// Device numbers index the tables without a range check, so a caller has to keep them below the
// array sizes.
class FakeBoard : public CStepperMotorDriver,
                  public CQuadratureEncoderDriver,
                  public CAnalogInputDriver,
                  public CAnalogOutputDriver,
                  public CDigitalInputDriver,
                  public CDigitalOutputDriver,
                  public CODModuleDriver {
public:
    // The defaults equal the table sizes below. A test can lower a count to present a smaller
    // board; a higher one would admit numbers beyond the end of the arrays.
    struct Counts {
        unsigned char motors = 8, encoders = 2, analogInputs = 19, analogOutputs = 19, digitalInputs = 14,
                      digitalOutputs = 12;
    };
    Counts counts;

    unsigned short ai[19] = {};
    unsigned short ao[19] = {};
    unsigned char diLevel[14] = {}, diDefine[14] = {};
    unsigned char doLevel[12] = {}, doDefine[12] = {};
    std::uint32_t qe[2] = {};
    // Results that ODWait hands out, and the number of times it was called.
    MCU_RETVAL odResult = MCU_OK;
    char odStatus = 0;
    unsigned odWaits = 0;

    // Operation name ("GetAIValue", ...) -> the result it fails with.
    std::map<std::string, MCU_RETVAL> failures;

    // Looks the operation up by its exact method name: with failures["SMWait"] set to an error,
    // SMWait returns that error on each call until the entry is erased. Without an entry the
    // result is MCU_OK.
    MCU_RETVAL fail(const char* op) {
        auto it = failures.find(op);
        return it != failures.end() ? it->second : MCU_OK;
    }

    // Stepper motors: accepted and forgotten; always idle.
    unsigned char GetNofStepperMotors() override { return counts.motors; }
// #name turns the method name into the key for fail(), so the two cannot drift apart. The output
// is set to 0 even when a failure is configured.
#define FAKE_SM_GET(name, type)                                                                              \
    MCU_RETVAL name(unsigned char, type* v) override {                                                       \
        *v = 0;                                                                                              \
        return fail(#name);                                                                                  \
    }
// The value is dropped, so a later get still returns 0 and not what was set.
#define FAKE_SM_SET(name, type)                                                                              \
    MCU_RETVAL name(unsigned char, type) override {                                                          \
        return fail(#name);                                                                                  \
    }
    FAKE_SM_GET(GetSMCommand, unsigned char)
    FAKE_SM_SET(SetSMCommand, unsigned char)
    FAKE_SM_GET(GetSMDirection, unsigned char)
    FAKE_SM_SET(SetSMDirection, unsigned char)
    FAKE_SM_GET(GetSMNumberOfSteps, std::uint32_t)
    FAKE_SM_SET(SetSMNumberOfSteps, std::uint32_t)
    FAKE_SM_GET(GetSMSpeed, std::uint32_t)
    FAKE_SM_SET(SetSMSpeed, std::uint32_t)
    FAKE_SM_GET(GetSMRamp, unsigned short)
    FAKE_SM_SET(SetSMRamp, unsigned short)
    FAKE_SM_GET(GetSMHoldCurrent, unsigned short)
    FAKE_SM_SET(SetSMHoldCurrent, unsigned short)
    FAKE_SM_GET(GetSMDriveCurrent, unsigned short)
    FAKE_SM_SET(SetSMDriveCurrent, unsigned short)
    FAKE_SM_GET(GetSMAccelerationCurrent, unsigned short)
    FAKE_SM_SET(SetSMAccelerationCurrent, unsigned short)
    FAKE_SM_GET(GetSMDecelerationCurrent, unsigned short)
    FAKE_SM_SET(SetSMDecelerationCurrent, unsigned short)
    FAKE_SM_GET(GetSMReferencePosition, std::uint32_t)
    FAKE_SM_SET(SetSMReferencePosition, std::uint32_t)
    FAKE_SM_GET(GetSMMaxPosition, std::uint32_t)
    FAKE_SM_SET(SetSMMaxPosition, std::uint32_t)
    FAKE_SM_GET(GetSMMinPosition, std::uint32_t)
    FAKE_SM_SET(SetSMMinPosition, std::uint32_t)
    FAKE_SM_SET(SetSMRefSetup, unsigned char)
    FAKE_SM_SET(SetSMMinSetup, unsigned char)
    FAKE_SM_SET(SetSMMaxSetup, unsigned char)
    MCU_RETVAL GetSMState(unsigned char, unsigned char* state) override {
        *state = 1;
        // State 1 stands for idle here, so code that polls for the end of a move sees it finished
        // on the first look.
        return fail("GetSMState");
    }
    FAKE_SM_SET(SetSMState, unsigned char)
    FAKE_SM_GET(GetSMPosition, std::uint32_t)
    FAKE_SM_SET(SetSMPosition, std::uint32_t)
    MCU_RETVAL SMWait(unsigned char, std::uint32_t) override {
        // Returns at once whatever the second argument is; a failed wait has to be configured
        // under "SMWait".
        return fail("SMWait");
    }
#undef FAKE_SM_GET
#undef FAKE_SM_SET

    unsigned char GetNofQuadratureEncoders() override {
        return counts.encoders;
    }
    MCU_RETVAL GetQECounter(unsigned char n, std::uint32_t* v) override {
        *v = qe[n];
        // The counter has already been handed over at this point, also when the call reports a
        // failure.
        return fail("GetQECounter");
    }
    MCU_RETVAL SetQECounter(unsigned char n, std::uint32_t v) override {
        // Stored before the failure lookup, so a failing set still changes the counter, unlike
        // SetAOValue and SetDOActive.
        qe[n] = v;
        return fail("SetQECounter");
    }

    unsigned char GetNofAnalogInputs() override {
        return counts.analogInputs;
    }
    MCU_RETVAL SetAIValue(unsigned char n, unsigned short v) override {
        ai[n] = v;
        return fail("SetAIValue");
    }
    MCU_RETVAL GetAIValue(unsigned char n, unsigned short* v) override {
        // The failure is looked up first: a failing read leaves the caller's variable as it was
        // and is not counted.
        MCU_RETVAL rc = fail("GetAIValue");
        if (rc == MCU_OK) {
            // Keeps the count exact when several threads read inputs at the same time.
            std::lock_guard guard(m_mutex);
            *v = ai[n];
            ++aiReads;
        }
        return rc;
    }
    // Number of successful GetAIValue calls over all inputs together.
    unsigned aiReads = 0;

    unsigned char GetNofAnalogOutputs() override {
        return counts.analogOutputs;
    }
    MCU_RETVAL GetAOValue(unsigned char n, unsigned short* v) override {
        *v = ao[n];
        return fail("GetAOValue");
    }
    MCU_RETVAL SetAOValue(unsigned char n, unsigned short v) override {
        // A failing write leaves the old level in ao, so a test can tell that the output did not
        // change.
        MCU_RETVAL rc = fail("SetAOValue");
        if (rc == MCU_OK) {
            ao[n] = v;
        }
        return rc;
    }
    MCU_RETVAL SetAORefSetUp(unsigned char, unsigned short, unsigned char) override {
        return fail("SetAORefSetUp");
    }

    unsigned char GetNofDigitalInputs() override {
        return counts.digitalInputs;
    }
    MCU_RETVAL GetDIActive(unsigned char n, unsigned char* v) override {
        *v = diLevel[n];
        // The stored level is returned as it is; diDefine has no influence on it.
        return fail("GetDIActive");
    }
    MCU_RETVAL SetDIActive(unsigned char n, unsigned char v) override {
        diLevel[n] = v;
        return fail("SetDIActive");
    }
    MCU_RETVAL GetDIDefineActive(unsigned char n, unsigned char* v) override {
        *v = diDefine[n];
        return fail("GetDIDefineActive");
    }
    MCU_RETVAL SetDIDefineActive(unsigned char n, unsigned char v) override {
        diDefine[n] = v;
        return fail("SetDIDefineActive");
    }

    unsigned char GetNofDigitalOutputs() override {
        return counts.digitalOutputs;
    }
    MCU_RETVAL GetDOActive(unsigned char n, unsigned char* v) override {
        *v = doLevel[n];
        return fail("GetDOActive");
    }
    MCU_RETVAL SetDOActive(unsigned char n, unsigned char v) override {
        // Same rule as SetAOValue: on failure doLevel keeps its old value.
        MCU_RETVAL rc = fail("SetDOActive");
        if (rc == MCU_OK) {
            doLevel[n] = v;
        }
        return rc;
    }
    MCU_RETVAL GetDODefineActive(unsigned char n, unsigned char* v) override {
        *v = doDefine[n];
        return fail("GetDODefineActive");
    }
    MCU_RETVAL SetDODefineActive(unsigned char n, unsigned char v) override {
        doDefine[n] = v;
        return fail("SetDODefineActive");
    }

    // Returns at once and bypasses the failures map: odResult alone decides the outcome, and an
    // "ODWait" entry has no effect. The status is written even when odResult is an error.
    MCU_RETVAL ODWait(std::uint32_t, char& status) override {
        ++odWaits;
        status = odStatus;
        return odResult;
    }

    static constexpr const char* kVersion = "Velmar Version: test";

private:
    std::mutex m_mutex;
};

// The controller configuration for a board with the fake's counts: every
// value in range, every device enabled.
inline std::string mcuConfiguration(const FakeBoard::Counts& c) {
    // Builds one comma-separated value line with n entries. list(3, "10") gives "10,10,10\n"; with
    // ids set the value is ignored and the result is "0,1,2\n". For n = 0 only the newline
    // remains, so the key stays with an empty value.
    auto list = [](unsigned n, const std::string& value, bool ids = false) {
        std::string s;
        for (unsigned i = 0; i < n; ++i) {
            s += (i ? "," : "") + (ids ? std::to_string(i) : value);
        }
        return s + "\n";
    };
    std::string t = "[StepperMotor]\n";
    t += "StepperMotorID=" + list(c.motors, "", true);
    t += "DefaultDirection=" + list(c.motors, "0");
    t += "DefaultSpeed=" + list(c.motors, "100");
    t += "DefaultAcceleration=" + list(c.motors, "10");
    t += "DefaultHoldCurrent=" + list(c.motors, "100");
    t += "DefaultDriveCurrent=" + list(c.motors, "200");
    t += "DefaultAccelerationCurrent=" + list(c.motors, "200");
    t += "DefaultDecelerationCurrent=" + list(c.motors, "200");
    // The reference position 0 lies within the limits 0 to 100000 set below.
    t += "DefaultReferencePosition=" + list(c.motors, "0");
    t += "DefaultMaxPosition=" + list(c.motors, "100000");
    t += "DefaultMinPosition=" + list(c.motors, "0");
    t += "DefaultRefSetup=" + list(c.motors, "29");
    // Has to stay at or above the 200 given as default drive current for the configuration to be
    // consistent.
    t += "MaxDriveCurrent=" + list(c.motors, "1000");
    t += "[AnalogInput]\n";
    t += "AnalogInputID=" + list(c.analogInputs, "", true);
    t += "DefaultGain=" + list(c.analogInputs, "1.0");
    t += "DefaultTimeForMeanValue=" + list(c.analogInputs, "1000");
    t += "Disabled=" + list(c.analogInputs, "0");
    t += "[AnalogOutput]\n";
    t += "AnalogOutputID=" + list(c.analogOutputs, "", true);
    t += "DefaultOutputLevel=" + list(c.analogOutputs, "0");
    t += "Disabled=" + list(c.analogOutputs, "0");
    t += "[QuadratureEncoder]\n";
    t += "QuadratureEncoderID=" + list(c.encoders, "", true);
    t += "[DigitalInput]\n";
    t += "DigitalInputID=" + list(c.digitalInputs, "", true);
    t += "DefaultDefineActive=" + list(c.digitalInputs, "1");
    t += "[DigitalOutput]\n";
    t += "DigitalOutputID=" + list(c.digitalOutputs, "", true);
    t += "DefaultActive=" + list(c.digitalOutputs, "0");
    t += "DefaultDefineActive=" + list(c.digitalOutputs, "1");
    t += "Disabled=" + list(c.digitalOutputs, "0");
    return t;
}

// Installs the fake as the root's driver factory while it lives.
class FakeBoardScope {
public:
    explicit FakeBoardScope(FakeBoard& board) {
        // Set before the factory is installed, because its functions read this pointer when they
        // are called. There is one pointer for the whole process, so scopes must not overlap: the
        // end of either would uninstall the fake for both.
        s_board = &board;
        // Static, so its address stays valid after the constructor returns. It is initialised only
        // once, which is why the lambdas go through s_board: a captured board would remain the
        // first scope's. Each cast picks the base subobject that belongs to the interface.
        static const COstrand::DriverFactory factory = {
            [] { return static_cast<CStepperMotorDriver*>(s_board); },
            [] { return static_cast<CQuadratureEncoderDriver*>(s_board); },
            [] { return static_cast<CAnalogInputDriver*>(s_board); },
            [] { return static_cast<CAnalogOutputDriver*>(s_board); },
            [] { return static_cast<CDigitalInputDriver*>(s_board); },
            [] { return static_cast<CDigitalOutputDriver*>(s_board); },
            [] { return static_cast<CODModuleDriver*>(s_board); },
            [] { return MCU_OK; },
            [](char* buffer, unsigned char length) {
                size_t n = std::strlen(FakeBoard::kVersion);
                // The terminator needs room too: the version text has 20 characters, so a length
                // of 21 is accepted, while 20 gives MCU_LB_STRING_SHORT and leaves the buffer
                // untouched.
                if (n + 1 > length) {
                    return MCU_LB_STRING_SHORT;
                }
                std::memcpy(buffer, FakeBoard::kVersion, n + 1);
                return MCU_OK;
            },
            [] {},
        };
        COstrand::SetDriverFactoryForTest(&factory);
    }
    ~FakeBoardScope() {
        // Uninstalled before the pointer is cleared, so the installed factory does not hand out
        // null drivers.
        COstrand::SetDriverFactoryForTest(nullptr);
        s_board = nullptr;
    }
    // A copy's destructor would uninstall the factory while the original scope is still alive.
    FakeBoardScope(const FakeBoardScope&) = delete;
    FakeBoardScope& operator=(const FakeBoardScope&) = delete;

private:
    static inline FakeBoard* s_board = nullptr;
};

} // namespace lumtest
