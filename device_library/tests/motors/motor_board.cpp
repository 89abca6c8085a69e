/*
 * Simulates a motor controller in memory, with axes, encoders, sensors, analog outputs and a lid.
 * The board's Get and Set calls pass through a macro that takes the lock, checks the device number
 * and applies failures queued by failOperation. A positioning command normally moves its axis at
 * once, and SMWait later collects the completion. The lid needs no thread: its position is worked
 * out from the clock when it is read or its drive changes. Methods ending in Locked, and fails,
 * expect the caller to hold m_lock.
 */
#include "motor_board.h"

#include "plat/clock.h"

#include <algorithm>
#include <cmath>

namespace lumtest {

namespace {
// A move made while the motor's reference set-up has this value is a home search; with another
// value, such as the 17 set on reset, it is a plain move.
constexpr unsigned char kSearchSetup = 29;
constexpr unsigned short kLidStop = 32767;

// Brings delta closer to zero without crossing it: -100 shortened by 30 gives -70, and 20
// shortened by 30 gives 0.
std::int64_t shorten(std::int64_t delta, std::int64_t by) {
    if (by <= 0) {
        return delta;
    }
    if (delta > 0) {
        return std::max<std::int64_t>(0, delta - by);
    }
    return std::min<std::int64_t>(0, delta + by);
}
} // namespace

// The guard is declared in the calling method and so holds the lock until that method returns; the
// mutex is not recursive, so such a method must not call another that locks. The number is checked
// first, so a bad one uses up no queued failure. A failure for one device, such as "SetAOValue:7",
// is tried before one for the bare name.
#define FB_CHECK(name, n, count)                                                                             \
    std::lock_guard<std::mutex> guard(m_lock);                                                               \
    if ((n) >= (count)) {                                                                                    \
        return MCU_LB_DEVICE_RANGE;                                                                          \
    }                                                                                                        \
    if (MCU_RETVAL failure_;                                                                                 \
        fails(std::string(name) + ":" + std::to_string(n), failure_) || fails(name, failure_)) {             \
        return failure_;                                                                                     \
    }

MotorBoard::MotorBoard() {
    resetModel();
}

// Also clears the motor faults and queued failures, so a test has to set these up after the reset.
// Step counters, encoder counters and output levels other than that of output 7 keep their values.
void MotorBoard::resetModel() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Indexed by motor, giving the digital input that acts as its home sensor; -1 means the motor
    // has none.
    const int homeInputs[8] = {0, 3, 6, 7, 8, 9, 10, -1};
    for (unsigned i = 0; i < 8; ++i) {
        Motor& m = m_motors[i];
        m.axis = Axis{};
        m.faults = MotorFaults{};
        m.axis.homeInput = homeInputs[i];
        m.axis.x = 5000;
        m.moving = false;
        m.waitFails = false;
        m.completionPending = false;
        m.state = 1;
        m.refSetups.clear();
        m.movesStarted = 0;
        m.moves.clear();
        m.waitTimeouts.clear();
        m.refPos = 0;
        m.refSetup = 17;
    }
    m_motors[0].axis.encoder = 0;
    m_motors[0].axis.travel = 80000;
    m_motors[6].axis.kind = Kind::Rotary;
    m_motors[6].axis.encoder = 1;
    m_motors[6].axis.x = 200000;
    m_motors[7].axis.kind = Kind::Pump;
    m_motors[7].axis.travel = 200000;
    m_motors[7].axis.x = 50000;
    m_diSettable.fill(false);
    for (auto& h : m_aoHistory) {
        h.clear();
    }
    for (auto& s : m_aoSetUps) {
        s.clear();
    }
    // Output 7 drives the lid, and its resting level is the middle value, because 0 would close
    // the lid.
    m_ao[7] = kLidStop;
    m_lid = 0.0;
    m_lidStuck = false;
    m_lidUpdatedMs = plat::nowMs();
    m_failures.clear();
}

// The first entry with this name decides, and later ones wait until it is used up. With after = 1
// and times = 2, the first call passes, the second and third fail, and the fourth passes because
// the entry is gone.
bool MotorBoard::fails(const std::string& name, MCU_RETVAL& code) {
    for (auto it = m_failures.begin(); it != m_failures.end(); ++it) {
        if (it->name == name) {
            if (it->after > 0) {
                --it->after;
                return false;
            }
            code = it->code;
            // Erasing makes the iterator invalid, so the loop must not go on after this.
            if (--it->times <= 0) {
                m_failures.erase(it);
            }
            return true;
        }
    }
    return false;
}

void MotorBoard::failOperation(const std::string& name, MCU_RETVAL code, int times, int after) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_failures.push_back({name, code, times, after});
}

// ---- model access

MotorBoard::Axis MotorBoard::axis(unsigned motor) {
    // Returns a copy taken under the lock; at() throws for a motor number that does not exist.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_motors.at(motor).axis;
}

void MotorBoard::setAxisX(unsigned motor, std::int64_t x) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_motors.at(motor).axis.x = x;
}

// The reference is used without the lock, so set faults while no other thread is driving the
// motor.
MotorBoard::MotorFaults& MotorBoard::faults(unsigned motor) {
    return m_motors.at(motor).faults;
}

std::uint32_t MotorBoard::counter(unsigned motor) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_motors.at(motor).counter;
}

unsigned char MotorBoard::state(unsigned motor) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_motors.at(motor).state;
}

std::uint32_t MotorBoard::encoderCounter(unsigned encoder) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_encoders.at(encoder);
}

bool MotorBoard::inputActive(unsigned input) {
    std::lock_guard<std::mutex> guard(m_lock);
    return sensorActiveLocked(input);
}

// Shows only on inputs that the model does not work out itself: the lid inputs 11 and 12 and the
// motors' home inputs ignore it.
void MotorBoard::setInput(unsigned input, bool active) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_diSettable.at(input) = active;
}

unsigned short MotorBoard::outputLevel(unsigned output) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ao.at(output);
}

std::vector<std::pair<std::uint64_t, unsigned short>> MotorBoard::outputHistory(unsigned output) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aoHistory.at(output);
}

std::vector<unsigned short> MotorBoard::refSetUps(unsigned output) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_aoSetUps.at(output);
}

std::vector<unsigned char> MotorBoard::refSetups(unsigned motor) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_motors.at(motor).refSetups;
}

int MotorBoard::movesStarted(unsigned motor) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_motors.at(motor).movesStarted;
}

std::vector<MotorBoard::MoveRecord> MotorBoard::moves(unsigned motor) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_motors.at(motor).moves;
}

std::vector<std::uint32_t> MotorBoard::waitTimeouts(unsigned motor) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_motors.at(motor).waitTimeouts;
}

void MotorBoard::setLid(double position) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Books the time up to now on the old position; otherwise the next update would add it to the
    // new one.
    updateLidLocked();
    m_lid = position;
}

double MotorBoard::lid() {
    std::lock_guard<std::mutex> guard(m_lock);
    updateLidLocked();
    return m_lid;
}

void MotorBoard::setLidStuck(bool stuck) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Movement up to this moment still counts under the old flag.
    updateLidLocked();
    m_lidStuck = stuck;
}

void MotorBoard::updateLidLocked() {
    const std::uint64_t now = plat::nowMs();
    const double dt = double(now - m_lidUpdatedMs);
    // The time stamp advances even when the lid stands still, so that idle time is not counted as
    // travel later.
    m_lidUpdatedMs = now;
    const unsigned short level = m_ao[7];
    if (m_lidStuck || level == kLidStop) {
        return;
    }
    // The level gives only the direction, not the speed: half of lidTravelMs at an opening level
    // takes the lid from 0.0 to 0.5.
    const double step = dt / double(lidTravelMs);
    m_lid = std::clamp(level > kLidStop ? m_lid + step : m_lid - step, 0.0, 1.0);
}

bool MotorBoard::sensorActiveLocked(unsigned input) {
    // These two belong to the lid: 11 is active when it is fully closed and 12 when it is fully
    // open. Halfway both are inactive.
    if (input == 11 || input == 12) {
        updateLidLocked();
        return input == 11 ? m_lid <= 0.0 : m_lid >= 1.0;
    }
    for (const Motor& m : m_motors) {
        if (m.axis.homeInput == int(input)) {
            if (m.faults.sensorStuckOff) {
                return false;
            }
            if (m.faults.sensorStuckOn) {
                return true;
            }
            if (m.axis.kind == Kind::Rotary) {
                // The remainder of a negative x is negative, so a turn is added and the remainder
                // taken again: with a turn of 1000, x = -100 gives phase 900.
                const std::int64_t phase = ((m.axis.x % m.axis.turn) + m.axis.turn) % m.axis.turn;
                return phase < m.axis.homeWindow;
            }
            return m.axis.x <= 0;
        }
    }
    return m_diSettable.at(input);
}

// ---- motion

void MotorBoard::moveAxisLocked(Motor& m, std::int64_t delta, bool homeSearch, const MoveFault& fault) {
    // A stall holds back counter and axis alike, while slip holds back the axis alone. With delta
    // 1000, stall 100 and slip 50 the counter moves 900 and the axis 850.
    std::int64_t counted = shorten(delta, fault.stall);
    std::int64_t physical = shorten(counted, fault.slip);
    Axis& a = m.axis;
    // A sensor stuck off never shows its edge, so the search then runs its whole distance like a
    // plain move.
    if (homeSearch && !m.faults.sensorStuckOff) {
        if (a.kind == Kind::Linear && delta < 0) {
            // Ends where the sensor becomes active.
            const std::int64_t toEdge = a.x > 0 ? -a.x : 0;
            // Both values are zero or negative, so <= means the edge is reached. From x = 5000 a
            // search of -8000 ends at 0 and stores the counter there in refPos; one of -3000 falls
            // short and leaves refPos alone.
            if (physical <= toEdge) {
                physical = counted = toEdge;
                m.refPos = static_cast<std::uint32_t>(std::int64_t(m.counter) + counted);
            }
        } else if (a.kind == Kind::Rotary && delta > 0) {
            // Ends at the rising edge of the next home window.
            const std::int64_t phase = ((a.x % a.turn) + a.turn) % a.turn;
            const std::int64_t toEdge = a.turn - phase;
            // At phase 900 of a 1000 turn the edge is 100 away; at phase 0 it is a whole turn
            // away, so the search does not end where it began.
            if (physical >= toEdge) {
                physical = counted = toEdge;
                m.refPos = static_cast<std::uint32_t>(std::int64_t(m.counter) + counted);
            }
        }
    }
    // The counter is unsigned and wraps: 100 moved by -300 becomes 4294967096.
    m.counter = static_cast<std::uint32_t>(std::int64_t(m.counter) + counted);
    std::int64_t newX = a.x + physical;
    // The end stops limit the axis but not the counter, so driving against a stop makes the two
    // differ.
    if (a.kind == Kind::Linear) {
        newX = std::clamp(newX, -a.endStop, a.travel);
    } else if (a.kind == Kind::Pump) {
        newX = std::clamp<std::int64_t>(newX, 0, a.travel);
    }
    if (a.encoder >= 0) {
        const unsigned e = unsigned(a.encoder);
        // The encoder follows the real travel, and the fraction is kept for the next move. At 4
        // steps per count, two moves of 6 give 1 and then 2 counts, the same 3 as one move of 12.
        const double counts = double(newX - a.x) / m_encoderStepsPerCount[e] + m_encoderRest[e];
        const double whole = std::trunc(counts);
        m_encoderRest[e] = counts - whole;
        m_encoders[e] = static_cast<std::uint32_t>(std::int64_t(m_encoders[e]) + std::int64_t(whole));
    }
    // Set last, because the encoder sum above needs the old position.
    a.x = newX;
}

void MotorBoard::startMoveLocked(Motor& m, std::int64_t delta) {
    ++m.movesStarted;
    MoveFault fault;
    // Each positioning move takes one fault from the front of the queue.
    if (!m.faults.moves.empty()) {
        fault = m.faults.moves.front();
        m.faults.moves.pop_front();
    }
    // A hanging move shifts nothing and posts no completion; the motor stays in state 2 until a
    // stop command ends it.
    if (fault.hang) {
        m.moving = true;
        m.state = 2;
        m.coast = fault.coastReads;
        m.waitFails = fault.waitFails;
        return;
    }
    moveAxisLocked(m, delta, m.refSetup == kSearchSetup, fault);
    m.state = 1;
    // The axis has already arrived, but the motor counts as busy until SMWait takes this flag.
    m.completionPending = true;
    m.completionOverCurrent = fault.overCurrent;
    m_changed.notify_all();
}

MCU_RETVAL MotorBoard::SetSMCommand(unsigned char n, unsigned char v) {
    FB_CHECK("SetSMCommand", n, 8u);
    Motor& m = m_motors[n];
    m.command = v;
    // Recorded with the settings in force now, and before the busy check, so a refused move is
    // listed too.
    if (v >= 4 && v <= 7) {
        m.moves.push_back({v, m.direction, m.steps, m.speed, m.ramp});
    }
    switch (v) {
    case 0:
    case 1:
    case 2:
        m.moving = false;
        m.state = 1;
        break;
    case 3: // smooth stop; a coasting axis still moves for some state reads
        m.moving = false;
        // While coast is not 0 the state stays 2, and GetSMState counts it down.
        m.state = m.coast != 0 ? 2 : 1;
        break;
    case 4:
    case 5:
        // A finished move that SMWait has not collected blocks the next one as well.
        if (m.completionPending || m.moving) {
            return MCU_LB_MOTOR_BUSY;
        }
        // Command 4 moves by steps, with direction giving the sign. Command 5 takes steps as the
        // target: 200 with the counter at 500 gives -300.
        startMoveLocked(m, v == 4 ? (m.direction != 0 ? std::int64_t(m.steps) : -std::int64_t(m.steps))
                                  : std::int64_t(m.steps) - std::int64_t(m.counter));
        break;
    case 6:
    case 7:
        // These commands only mark the motor as running; position and counter stay as they are and
        // no completion follows.
        ++m.movesStarted;
        m.moving = true;
        m.state = 2;
        break;
    default:
        break;
    }
    return MCU_OK;
}

MCU_RETVAL MotorBoard::SMWait(unsigned char n, std::uint32_t timeoutMs) {
    // The wait has to release the lock so that another thread can start or finish a move, which
    // takes a unique_lock.
    std::unique_lock<std::mutex> lock(m_lock);
    if (n >= 8) {
        return MCU_LB_DEVICE_RANGE;
    }
    Motor& m = m_motors[n];
    m.waitTimeouts.push_back(timeoutMs);
    if (m.moving && m.waitFails) {
        // Fails one wait at once; the next one waits for its full time.
        m.waitFails = false;
        return MCU_LB_WAIT_TIMEOUT;
    }
    // The condition is tested before sleeping, so a move that was completed before this call is
    // found at once.
    if (!m_changed.wait_until(lock, plat::deadlineAfter(timeoutMs), [&] { return m.completionPending; })) {
        return MCU_LB_WAIT_TIMEOUT;
    }
    // Taking the completion frees the motor for its next move. An overcurrent is reported here,
    // after the axis has moved.
    m.completionPending = false;
    return m.completionOverCurrent ? MCU_LB_OVERCURRENT : MCU_OK;
}

// Writes a whole getter. Its name is also the key for failOperation, so "GetSMSpeed:3" fails for
// motor 3 alone.
#define FB_GET(Name, Type, field)                                                                            \
    MCU_RETVAL MotorBoard::Name(unsigned char n, Type* v) {                                                  \
        FB_CHECK(#Name, n, 8u);                                                                              \
        *v = m_motors[n].field;                                                                              \
        return MCU_OK;                                                                                       \
    }
#define FB_SET(Name, Type, field)                                                                            \
    MCU_RETVAL MotorBoard::Name(unsigned char n, Type v) {                                                   \
        FB_CHECK(#Name, n, 8u);                                                                              \
        m_motors[n].field = v;                                                                               \
        return MCU_OK;                                                                                       \
    }

// These reach the stored fields directly: SetSMPosition changes the counter and leaves the axis
// where it is.
FB_GET(GetSMCommand, unsigned char, command)
FB_GET(GetSMDirection, unsigned char, direction)
FB_SET(SetSMDirection, unsigned char, direction)
FB_GET(GetSMNumberOfSteps, std::uint32_t, steps)
FB_SET(SetSMNumberOfSteps, std::uint32_t, steps)
FB_GET(GetSMSpeed, std::uint32_t, speed)
FB_SET(SetSMSpeed, std::uint32_t, speed)
FB_GET(GetSMRamp, unsigned short, ramp)
FB_SET(SetSMRamp, unsigned short, ramp)
FB_GET(GetSMHoldCurrent, unsigned short, hold)
FB_SET(SetSMHoldCurrent, unsigned short, hold)
FB_GET(GetSMDriveCurrent, unsigned short, drive)
FB_SET(SetSMDriveCurrent, unsigned short, drive)
FB_GET(GetSMAccelerationCurrent, unsigned short, acc)
FB_SET(SetSMAccelerationCurrent, unsigned short, acc)
FB_GET(GetSMDecelerationCurrent, unsigned short, dec)
FB_SET(SetSMDecelerationCurrent, unsigned short, dec)
FB_GET(GetSMReferencePosition, std::uint32_t, refPos)
FB_SET(SetSMReferencePosition, std::uint32_t, refPos)
FB_GET(GetSMMaxPosition, std::uint32_t, maxPos)
FB_SET(SetSMMaxPosition, std::uint32_t, maxPos)
FB_GET(GetSMMinPosition, std::uint32_t, minPos)
FB_SET(SetSMMinPosition, std::uint32_t, minPos)
FB_SET(SetSMState, unsigned char, state)
FB_GET(GetSMPosition, std::uint32_t, counter)
FB_SET(SetSMPosition, std::uint32_t, counter)

MCU_RETVAL MotorBoard::GetSMState(unsigned char n, unsigned char* v) {
    FB_CHECK("GetSMState", n, 8u);
    Motor& m = m_motors[n];
    *v = m.state;
    // The value is handed out before the countdown: with coast 2 after a smooth stop, two reads
    // give 2 and the third gives 1.
    if (!m.moving && m.state == 2 && m.coast > 0 && --m.coast == 0) {
        m.state = 1;
    }
    return MCU_OK;
}

MCU_RETVAL MotorBoard::SetSMRefSetup(unsigned char n, unsigned char v) {
    FB_CHECK("SetSMRefSetup", n, 8u);
    // Stays in force for all later moves of this motor until another value is written.
    m_motors[n].refSetup = v;
    m_motors[n].refSetups.push_back(v);
    return MCU_OK;
}

MCU_RETVAL MotorBoard::SetSMMinSetup(unsigned char n, unsigned char) {
    FB_CHECK("SetSMMinSetup", n, 8u);
    return MCU_OK;
}

MCU_RETVAL MotorBoard::SetSMMaxSetup(unsigned char n, unsigned char) {
    FB_CHECK("SetSMMaxSetup", n, 8u);
    return MCU_OK;
}

// ---- encoders, analog and digital devices

MCU_RETVAL MotorBoard::GetQECounter(unsigned char e, std::uint32_t* v) {
    FB_CHECK("GetQECounter", e, 2u);
    *v = m_encoders[e];
    return MCU_OK;
}

MCU_RETVAL MotorBoard::SetQECounter(unsigned char e, std::uint32_t v) {
    FB_CHECK("SetQECounter", e, 2u);
    m_encoders[e] = v;
    // The fraction left from earlier moves would otherwise leak into the new count.
    m_encoderRest[e] = 0;
    return MCU_OK;
}

MCU_RETVAL MotorBoard::SetAIValue(unsigned char i, unsigned short v) {
    FB_CHECK("SetAIValue", i, 19u);
    m_ai[i] = v;
    return MCU_OK;
}

MCU_RETVAL MotorBoard::GetAIValue(unsigned char i, unsigned short* v) {
    FB_CHECK("GetAIValue", i, 19u);
    *v = m_ai[i];
    return MCU_OK;
}

MCU_RETVAL MotorBoard::GetAOValue(unsigned char o, unsigned short* v) {
    FB_CHECK("GetAOValue", o, 19u);
    *v = m_ao[o];
    return MCU_OK;
}

MCU_RETVAL MotorBoard::SetAOValue(unsigned char o, unsigned short v) {
    FB_CHECK("SetAOValue", o, 19u);
    // The travel so far belongs to the old level; changing the level first would count that time
    // in the new direction.
    if (o == 7) {
        updateLidLocked();
    }
    m_ao[o] = v;
    m_aoHistory[o].emplace_back(plat::nowMs(), v);
    return MCU_OK;
}

MCU_RETVAL MotorBoard::SetAORefSetUp(unsigned char o, unsigned short value, unsigned char) {
    FB_CHECK("SetAORefSetUp", o, 19u);
    m_aoSetUps[o].push_back(value);
    return MCU_OK;
}

MCU_RETVAL MotorBoard::GetDIActive(unsigned char i, unsigned char* v) {
    FB_CHECK("GetDIActive", i, 14u);
    // The result is the raw level and depends on the level defined as active: if that is 0, an
    // active input reads 0 and an inactive one 1.
    const bool active = sensorActiveLocked(i);
    *v = active ? m_diDefine[i] : static_cast<unsigned char>(1 - m_diDefine[i]);
    return MCU_OK;
}

MCU_RETVAL MotorBoard::SetDIActive(unsigned char i, unsigned char) {
    FB_CHECK("SetDIActive", i, 14u);
    return MCU_OK;
}

MCU_RETVAL MotorBoard::GetDIDefineActive(unsigned char i, unsigned char* v) {
    FB_CHECK("GetDIDefineActive", i, 14u);
    *v = m_diDefine[i];
    return MCU_OK;
}

MCU_RETVAL MotorBoard::SetDIDefineActive(unsigned char i, unsigned char v) {
    FB_CHECK("SetDIDefineActive", i, 14u);
    m_diDefine[i] = v;
    return MCU_OK;
}

MCU_RETVAL MotorBoard::GetDOActive(unsigned char o, unsigned char* v) {
    FB_CHECK("GetDOActive", o, 12u);
    *v = m_do[o];
    return MCU_OK;
}

MCU_RETVAL MotorBoard::SetDOActive(unsigned char o, unsigned char v) {
    FB_CHECK("SetDOActive", o, 12u);
    m_do[o] = v;
    return MCU_OK;
}

MCU_RETVAL MotorBoard::GetDODefineActive(unsigned char o, unsigned char* v) {
    FB_CHECK("GetDODefineActive", o, 12u);
    *v = m_doDefine[o];
    return MCU_OK;
}

MCU_RETVAL MotorBoard::SetDODefineActive(unsigned char o, unsigned char v) {
    FB_CHECK("SetDODefineActive", o, 12u);
    m_doDefine[o] = v;
    return MCU_OK;
}

MCU_RETVAL MotorBoard::ODWait(std::uint32_t, char& status) {
    // Gives the timeout at once, without waiting for the time passed in.
    status = 0;
    return MCU_LB_WAIT_TIMEOUT;
}

} // namespace lumtest
