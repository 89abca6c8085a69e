/*
 * Implements the driver interfaces in memory, so that device code can run without hardware while a
 * test steers and inspects it. Nearly every operation goes through call(), which logs the attempt,
 * checks the device number and then looks for a forced failure. The calling method uses the
 * returned code to decide whether to touch its table. ODWait has no device number and goes its own
 * way. Tests fill the public tables before a call and read them, or the log, afterwards.
 */
#pragma once
// A recording stand-in for the local bus: every driver call is logged as
// "Name(device,value)", values come from plain per-device tables, and any
// operation can be made to fail.
#include "CAnalogInputDriver.h"
#include "CAnalogOutputDriver.h"
#include "CDigitalInputDriver.h"
#include "CDigitalOutputDriver.h"
#include "CODModuleDriver.h"
#include "CQuadratureEncoderDriver.h"
#include "CStepperMotorDriver.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

// One object serves all interfaces, so calls made through different ones land in the same log and
// their relative order can be checked.
class FakeDriver : public CDigitalInputDriver,
                   public CDigitalOutputDriver,
                   public CStepperMotorDriver,
                   public CAnalogInputDriver,
                   public CAnalogOutputDriver,
                   public CQuadratureEncoderDriver,
                   public CODModuleDriver {
public:
    // The three setup fields have setters but no getters in the interface below, so a test reads
    // them here directly.
    struct Motor {
        unsigned char command = 0, direction = 0, refSetup = 0, minSetup = 0, maxSetup = 0;
        std::uint32_t steps = 0, speed = 0, refPos = 0, maxPos = 0, minPos = 0, position = 0;
        unsigned short ramp = 0, hold = 0, drive = 0, acc = 0, dec = 0;
        std::deque<unsigned char> states; // read one by one; the last one stays
    };

    // Entries are added before any check, so refused and failing calls appear here as well.
    std::vector<std::string> log;
    // The key is the bare method name, such as "GetDIActive". An entry applies to every device
    // number and stays in force until the test removes it.
    std::map<std::string, MCU_RETVAL> failures; // operation name -> result
    Motor motors[8];
    // The array sizes here and for the motors must agree with the limits in the FAKE_GET and
    // FAKE_SET lines and with the GetNof counts. A limit larger than its array would let an index
    // run past the end.
    unsigned short ai[19] = {};
    unsigned short ao[19] = {};
    unsigned char diLevel[14] = {}, diDefine[14] = {};
    unsigned char doLevel[12] = {}, doDefine[12] = {};
    std::uint32_t qe[2] = {};
    char odStatus = 0;
    // Takes the place of a failures entry for ODWait, which does not consult that map.
    MCU_RETVAL odResult = MCU_OK;

    // Only the calls that reach the slave or change the cache (no reads of the gate).
    std::vector<std::string> writes() const {
        std::vector<std::string> w;
        for (const auto& e : log) {
            // rfind with position 0 matches only at the start of the entry, so reads and the two
            // wait calls drop out.
            if (e.rfind("Set", 0) == 0) {
                w.push_back(e);
            }
        }
        return w;
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& e : log) {
            // The added parenthesis makes this a match on the full name: "GetDI" does not count
            // "GetDIActive(5)".
            n += e.rfind(prefix + "(", 0) == 0 ? 1 : 0;
        }
        return n;
    }

    unsigned char GetNofStepperMotors() override { return 8; }
    unsigned char GetNofQuadratureEncoders() override { return 2; }
    unsigned char GetNofAnalogInputs() override { return 19; }
    unsigned char GetNofAnalogOutputs() override { return 19; }
    unsigned char GetNofDigitalInputs() override { return 14; }
    unsigned char GetNofDigitalOutputs() override { return 12; }

// The method name doubles as log text and as key into failures. The -1 tells call() to log no
// value. The field is read only after MCU_OK, so the index is known to be valid, and on an error
// the caller's variable keeps its old content.
#define FAKE_GET(Name, Type, limit, field)                                                                   \
    MCU_RETVAL Name(unsigned char n, Type* v) override {                                                     \
        MCU_RETVAL r = call(#Name, n, -1, limit);                                                            \
        if (r == MCU_OK)                                                                                     \
            *v = field;                                                                                      \
        return r;                                                                                            \
    }
// The value is stored unless the device number is out of range, so a forced failure does not
// prevent the write. With failures["SetDOActive"] = MCU_LB_CRC, SetDOActive(4, 1) returns
// MCU_LB_CRC and doLevel[4] is still 1. The cast to long long keeps large 32-bit values positive,
// so they cannot be mistaken for the -1 of a read.
#define FAKE_SET(Name, Type, limit, field)                                                                   \
    MCU_RETVAL Name(unsigned char n, Type v) override {                                                      \
        MCU_RETVAL r = call(#Name, n, static_cast<long long>(v), limit);                                     \
        if (r != MCU_LB_DEVICE_RANGE)                                                                        \
            field = v;                                                                                       \
        return r;                                                                                            \
    }

    FAKE_GET(GetSMCommand, unsigned char, 8, motors[n].command)
    FAKE_SET(SetSMCommand, unsigned char, 8, motors[n].command)
    FAKE_GET(GetSMDirection, unsigned char, 8, motors[n].direction)
    FAKE_SET(SetSMDirection, unsigned char, 8, motors[n].direction)
    FAKE_GET(GetSMNumberOfSteps, std::uint32_t, 8, motors[n].steps)
    FAKE_SET(SetSMNumberOfSteps, std::uint32_t, 8, motors[n].steps)
    FAKE_GET(GetSMSpeed, std::uint32_t, 8, motors[n].speed)
    FAKE_SET(SetSMSpeed, std::uint32_t, 8, motors[n].speed)
    FAKE_GET(GetSMRamp, unsigned short, 8, motors[n].ramp)
    FAKE_SET(SetSMRamp, unsigned short, 8, motors[n].ramp)
    FAKE_GET(GetSMHoldCurrent, unsigned short, 8, motors[n].hold)
    FAKE_SET(SetSMHoldCurrent, unsigned short, 8, motors[n].hold)
    FAKE_GET(GetSMDriveCurrent, unsigned short, 8, motors[n].drive)
    FAKE_SET(SetSMDriveCurrent, unsigned short, 8, motors[n].drive)
    FAKE_GET(GetSMAccelerationCurrent, unsigned short, 8, motors[n].acc)
    FAKE_SET(SetSMAccelerationCurrent, unsigned short, 8, motors[n].acc)
    FAKE_GET(GetSMDecelerationCurrent, unsigned short, 8, motors[n].dec)
    FAKE_SET(SetSMDecelerationCurrent, unsigned short, 8, motors[n].dec)
    FAKE_GET(GetSMReferencePosition, std::uint32_t, 8, motors[n].refPos)
    FAKE_SET(SetSMReferencePosition, std::uint32_t, 8, motors[n].refPos)
    FAKE_GET(GetSMMaxPosition, std::uint32_t, 8, motors[n].maxPos)
    FAKE_SET(SetSMMaxPosition, std::uint32_t, 8, motors[n].maxPos)
    FAKE_GET(GetSMMinPosition, std::uint32_t, 8, motors[n].minPos)
    FAKE_SET(SetSMMinPosition, std::uint32_t, 8, motors[n].minPos)
    FAKE_SET(SetSMRefSetup, unsigned char, 8, motors[n].refSetup)
    FAKE_SET(SetSMMinSetup, unsigned char, 8, motors[n].minSetup)
    FAKE_SET(SetSMMaxSetup, unsigned char, 8, motors[n].maxSetup)
    FAKE_GET(GetSMPosition, std::uint32_t, 8, motors[n].position)
    FAKE_SET(SetSMPosition, std::uint32_t, 8, motors[n].position)

    MCU_RETVAL GetSMState(unsigned char n, unsigned char* v) override {
        // Plays back a script of states. With {1, 1, 0} queued, successive reads give 1, 1, 0 and
        // then 0 for good, because the last entry is not removed. An empty queue reads as 0, and a
        // failed read uses up no entry.
        MCU_RETVAL r = call("GetSMState", n, -1, 8);
        if (r == MCU_OK) {
            auto& s = motors[n].states;
            *v = s.empty() ? 0 : s.front();
            if (s.size() > 1) {
                s.pop_front();
            }
        }
        return r;
    }
    MCU_RETVAL SetSMState(unsigned char n, unsigned char v) override {
        MCU_RETVAL r = call("SetSMState", n, v, 8);
        if (r != MCU_LB_DEVICE_RANGE) {
            // Drops whatever is left of the script; from here on reads return v. As with FAKE_SET,
            // a forced failure still gets this far.
            motors[n].states.assign(1, v);
        }
        return r;
    }
    MCU_RETVAL SMWait(unsigned char n, std::uint32_t timeoutMs) override {
        // Returns at once; the timeout is only logged. A test produces a timeout or busy result
        // through failures["SMWait"].
        return call("SMWait", n, timeoutMs, 8);
    }

    FAKE_SET(SetAIValue, unsigned short, 19, ai[n])
    FAKE_GET(GetAIValue, unsigned short, 19, ai[n])
    FAKE_GET(GetAOValue, unsigned short, 19, ao[n])
    FAKE_SET(SetAOValue, unsigned short, 19, ao[n])
    MCU_RETVAL SetAORefSetUp(unsigned char n, unsigned short v, unsigned char index) override {
        // Packs both arguments into the single logged value. An index is at most 255, so it stays
        // within the last three digits: 300 and 16 give 300016. Nothing is stored in a table.
        return call("SetAORefSetUp", n, v * 1000LL + index, 19);
    }
    FAKE_GET(GetDIActive, unsigned char, 14, diLevel[n])
    FAKE_SET(SetDIActive, unsigned char, 14, diLevel[n])
    FAKE_GET(GetDIDefineActive, unsigned char, 14, diDefine[n])
    FAKE_SET(SetDIDefineActive, unsigned char, 14, diDefine[n])
    FAKE_GET(GetDOActive, unsigned char, 12, doLevel[n])
    FAKE_SET(SetDOActive, unsigned char, 12, doLevel[n])
    FAKE_GET(GetDODefineActive, unsigned char, 12, doDefine[n])
    FAKE_SET(SetDODefineActive, unsigned char, 12, doDefine[n])
    FAKE_GET(GetQECounter, std::uint32_t, 2, qe[n])
    FAKE_SET(SetQECounter, std::uint32_t, 2, qe[n])

    MCU_RETVAL ODWait(std::uint32_t timeoutMs, char& status) override {
        // The status is handed over whatever odResult says, so a test can combine an error with
        // any status.
        log.push_back("ODWait(" + std::to_string(timeoutMs) + ")");
        status = odStatus;
        return odResult;
    }

#undef FAKE_GET
#undef FAKE_SET

private:
    // Common path of the operations that take a device number. A negative value stands for "no
    // value" and leaves the entry as "Name(n)".
    MCU_RETVAL call(const char* name, unsigned char n, long long value, unsigned limit) {
        std::string entry = std::string(name) + "(" + std::to_string(n);
        if (value >= 0) {
            entry += "," + std::to_string(value);
        }
        log.push_back(entry + ")");
        // Comes before the failures lookup, so an invalid device number is reported as such even
        // when a failure is forced. The setters rely on this code to keep away from the arrays.
        if (n >= limit) {
            return MCU_LB_DEVICE_RANGE;
        }
        auto it = failures.find(name);
        return it == failures.end() ? MCU_OK : it->second;
    }
};
