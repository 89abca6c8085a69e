/*
 * Simulates a board of motors, valves, pumps and sensors on a clock that the caller drives.
 * Register writes store values and may start a move or an OD measurement; the elapsed time is
 * worked off in advance, which cuts it into short slices and runs axes, lid, liquids, climate, OD
 * end and hazard checks in that order. Status words queue per slave until popStatus takes them or
 * initialiseSlave drops them. Hazards are logged when an episode begins, not for as long as it
 * lasts. Writes and hazards are stamped with the model's current time, so a caller brings the
 * model up to date with advance before it writes.
 */
#include "board_model.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <tuple>

namespace boardsim {

namespace {

// Sentinel for "no limit" on a step count. It is compared against, not counted down, so an endless
// move keeps exactly this value in remaining.
constexpr uint64_t kEndless = std::numeric_limits<uint64_t>::max();
constexpr std::size_t kHistoryLimit = 512;

// C++ remainders take the sign of the dividend, but angles need 0..m-1: floorMod(-5, 400) gets -5
// from % and returns 395. m must be positive.
int64_t floorMod(int64_t a, int64_t m) {
    int64_t r = a % m;
    return r < 0 ? r + m : r;
}

uint8_t slaveOfMotor(unsigned m) {
    return kMotors[m].slave;
}
// Motors are numbered across the board, while status words tell a slave's first motor from its
// second. This picks the word that goes into that slave's queue.
bool isSecondMotor(unsigned m) {
    return kMotors[m].index == group::Motor2;
}

} // namespace

const char* hazardName(HazardKind kind) {
    switch (kind) {
    case HazardKind::PlateWithHeadDown:
        return "plate-with-head-down";
    case HazardKind::ArmWithHeadDown:
        return "arm-with-head-down";
    case HazardKind::ArmWithLidOpen:
        return "arm-with-lid-open";
    case HazardKind::PumpAgainstClosedValve:
        return "pump-against-closed-valve";
    case HazardKind::BottleDry:
        return "bottle-dry";
    case HazardKind::WasteOverfilled:
        return "waste-overfilled";
    }
    return "?";
}

BoardModel::BoardModel(const BoardConfig& config, uint64_t nowMs) : m_config(config), m_now(nowMs) {
    for (unsigned m = 0; m < kMotorCount; ++m) {
        m_axes[m].x = m_config.axes[m].startX;
    }
    // An empty span at the start position, so the first takePlateSpan reports just what the plate
    // has passed since construction.
    m_plateLo = m_plateHi = m_axes[dev::Plate].x;
    for (unsigned e = 0; e < kEncoderCount; ++e) {
        m_encX[e] = 0;
        m_encBase[e] = 0;
    }
    // Needs the start positions set above. Anchoring an encoder at its motor's start makes its
    // counter read 0 until the axis moves; a negative encoder number means the motor has none.
    for (unsigned m = 0; m < kMotorCount; ++m) {
        int e = m_config.axes[m].encoder;
        if (e >= 0) {
            m_encX[e] = m_axes[m].x;
        }
    }
    m_climate = m_config.ambientMilliC;
    // Volumes in ml, in the order used throughout: wash buffer 1, wash buffer 2, distilled water,
    // waste. Supplies start full and waste starts empty.
    m_bottles = {m_config.washBufferCapacity, m_config.washBufferCapacity, m_config.waterCapacity, 0.0};
    // Supplies and neutral analog values a healthy board shows.
    m_ai[dev::AiPlus5V] = 5000;
    m_ai[dev::AiPlus12V] = 12000;
    m_ai[dev::AiMinus12V] = 12000;
    for (unsigned i :
         {dev::AiOdLed1, dev::AiOdLed2, dev::AiOdRef1, dev::AiOdStdRef1, dev::AiOdRef2, dev::AiOdStdRef2,
          dev::AiOdSensor1, dev::AiOdStdSensor1, dev::AiOdSensor2, dev::AiOdStdSensor2}) {
        m_ai[i] = 30000;
    }
    // Both outputs rest at mid-scale: at 32767 the lid stands still and the Peltier term in
    // advanceClimate is 0. Zero would mean closing the lid and full drive in one direction.
    m_ao[dev::AoDoorMotor] = 32767;
    m_ao[dev::AoPeltier] = 32767;
    for (unsigned i = 0; i < kDigitalOutputCount; ++i) {
        m_do[i] = static_cast<uint8_t>(m_config.doActiveLevel[i] ? 0 : 1); // inactive
    }
    for (auto& e : m_odTable) {
        e = {500, 1000};
    }
}

// ---------------------------------------------------------------- params

std::optional<uint32_t> BoardModel::readMotorParam(unsigned motor, uint8_t index) const {
    const AxisState& a = m_axes[motor];
    switch (index) {
    case smp::Command:
        return a.command;
    case smp::Direction:
        return a.direction;
    case smp::Steps:
        return a.steps;
    case smp::Speed:
        return a.speed;
    case smp::Ramp:
        return a.ramp;
    case smp::HoldCurrent:
        return a.holdCurrent;
    case smp::DriveCurrent:
        return a.driveCurrent;
    case smp::AccCurrent:
        return a.accCurrent;
    case smp::DecCurrent:
        return a.decCurrent;
    case smp::RefSetup:
        return a.refSetup;
    case smp::MaxSetup:
        return a.maxSetup;
    case smp::MinSetup:
        return a.minSetup;
    case smp::State:
        return a.state;
    case smp::Position:
        return a.counter;
    case smp::RefPosition:
        return a.refPosition;
    case smp::MaxPosition:
        return a.maxPosition;
    case smp::MinPosition:
        return a.minPosition;
    default:
        return std::nullopt;
    }
}

// Values are cut to the width of their register. Direction and steps are taken over when Command
// is written, so they must be set before it; changing them later does not alter a running move.
// Speed and refSetup are read on each slice and do act at once.
bool BoardModel::writeMotorParam(unsigned motor, uint8_t index, uint32_t value) {
    AxisState& a = m_axes[motor];
    switch (index) {
    case smp::Command:
        a.command = static_cast<uint8_t>(value);
        startCommand(motor, a.command);
        return true;
    case smp::Direction:
        a.direction = static_cast<uint8_t>(value);
        return true;
    case smp::Steps:
        a.steps = value;
        return true;
    case smp::Speed:
        a.speed = static_cast<uint16_t>(value);
        return true;
    case smp::Ramp:
        a.ramp = static_cast<uint16_t>(value);
        return true;
    case smp::HoldCurrent:
        a.holdCurrent = static_cast<uint16_t>(value);
        return true;
    case smp::DriveCurrent:
        a.driveCurrent = static_cast<uint16_t>(value);
        return true;
    case smp::AccCurrent:
        a.accCurrent = static_cast<uint16_t>(value);
        return true;
    case smp::DecCurrent:
        a.decCurrent = static_cast<uint16_t>(value);
        return true;
    case smp::RefSetup:
        a.refSetup = static_cast<uint8_t>(value);
        return true;
    case smp::MaxSetup:
        a.maxSetup = static_cast<uint8_t>(value);
        return true;
    case smp::MinSetup:
        a.minSetup = static_cast<uint8_t>(value);
        return true;
    case smp::Position:
        // Renumbers the counter without moving the axis. A running move keeps its remaining step
        // count, so its target shifts along with the counter.
        a.counter = value;
        return true;
    default:
        return false; // state and the latched positions are read-only
    }
}

uint16_t BoardModel::analogInput(unsigned i) const {
    // The temperature comes from the climate model, which works in double; the clamp keeps the
    // conversion to 16 bits in range, so below zero it reads 0.
    if (i == dev::AiClimateTemp) {
        double t = std::clamp(m_climate, 0.0, 65535.0);
        return static_cast<uint16_t>(std::lround(t));
    }
    return m_ai[i];
}

void BoardModel::writeAnalogOutput(unsigned i, uint16_t value) {
    m_ao[i] = value;
    record(m_aoHistory[i], value);
}

void BoardModel::writeAoSetup(uint8_t slave, uint8_t index, uint16_t value) {
    int s = slaveIndex(slave);
    unsigned k = static_cast<unsigned>(index - kAoSetupFirst);
    m_aoSetup[s][k] = value;
    m_aoSetupWritten[s][k] = true;
}

std::optional<uint16_t> BoardModel::aoSetup(uint8_t slave, uint8_t index) const {
    int s = slaveIndex(slave);
    if (s < 0 || index < kAoSetupFirst || index > kAoSetupLast) {
        return std::nullopt;
    }
    unsigned k = static_cast<unsigned>(index - kAoSetupFirst);
    return m_aoSetup[s][k];
}

// Sources in order of precedence: a held value, then the home sensor of the axis wired to this
// input, then the level derived from bottles or lid. Inputs with none of these read inactive.
bool BoardModel::digitalInputActive(unsigned i) const {
    if (m_diHeld[i]) {
        return *m_diHeld[i];
    }
    for (unsigned m = 0; m < kMotorCount; ++m) {
        if (m_config.axes[m].homeInput == static_cast<int>(i)) {
            return sensorActive(m);
        }
    }
    switch (i) {
    case dev::DiWashBuffer1Level:
        return m_bottles[0] < m_config.lowLevelMl;
    case dev::DiWashBuffer2Level:
        return m_bottles[1] < m_config.lowLevelMl;
    case dev::DiWaterLevel:
        return m_bottles[2] < m_config.lowLevelMl;
    case dev::DiWasteFull:
        return m_bottles[3] > m_config.wasteFullMl;
    case dev::DiDoorClosed:
        // With the lid part way, both door inputs are inactive, which is how a reader sees it
        // travelling.
        return m_lidPos <= 0.0;
    case dev::DiDoorOpen:
        return m_lidPos >= static_cast<double>(m_config.lidTravelMs);
    default:
        return false;
    }
}

// Turns the logical state into the electrical one. For an input with active level 0, active reads
// 0 and inactive reads 1.
uint8_t BoardModel::digitalInputLevel(unsigned i) const {
    uint8_t activeLevel = m_config.diActiveLevel[i] ? 1 : 0;
    return digitalInputActive(i) ? activeLevel : static_cast<uint8_t>(1 - activeLevel);
}

bool BoardModel::digitalOutputActive(unsigned i) const {
    return m_do[i] == (m_config.doActiveLevel[i] ? 1 : 0);
}

void BoardModel::writeDigitalOutput(unsigned i, uint8_t level) {
    m_do[i] = level;
    record(m_doHistory[i], level);
    // Writing the active level starts a measurement even if the output was already active, and one
    // still running is restarted with a new end time and kind. Going inactive does not cancel it.
    if ((i == dev::DoOdMeasureRef || i == dev::DoOdMeasureOd) && digitalOutputActive(i)) {
        m_odBusy = true;
        m_odIsReference = i == dev::DoOdMeasureRef;
        m_odDoneAt = m_now + m_config.odMeasureMs;
    }
}

// The count is worked out on reading from the distance to the anchor m_encX, so rounding errors do
// not add up over many small moves. With 10 steps per count, 25 steps from the anchor give
// llround(2.5) = 3 counts. An encoder without a motor returns its last written value.
uint32_t BoardModel::encoderCounter(unsigned e) const {
    for (unsigned m = 0; m < kMotorCount; ++m) {
        if (m_config.axes[m].encoder == static_cast<int>(e)) {
            double counts = static_cast<double>(m_axes[m].x - m_encX[e]) / m_config.encoderStepsPerCount[e];
            return static_cast<uint32_t>(m_encBase[e] + std::llround(counts));
        }
    }
    return static_cast<uint32_t>(m_encBase[e]);
}

// Moving the anchor along with the base makes the next read return exactly the written value; with
// the old anchor, distance already travelled would be added again.
void BoardModel::setEncoderCounter(unsigned e, uint32_t value) {
    m_encBase[e] = value;
    for (unsigned m = 0; m < kMotorCount; ++m) {
        if (m_config.axes[m].encoder == static_cast<int>(e)) {
            m_encX[e] = m_axes[m].x;
        }
    }
}

// "S1" plus the slave address as two hex digits: 0x1A gives "S11A".
std::string BoardModel::versionText(uint8_t slave) const {
    // Four characters, so any reader of a value field takes it whole.
    static const char hex[] = "0123456789ABCDEF";
    std::string v = "S1";
    v += hex[slave >> 4];
    v += hex[slave & 0xF];
    return v;
}

// Drops just the unread status words; motors, outputs and a running OD measurement carry on and
// may queue new ones.
void BoardModel::initialiseSlave(uint8_t slave) {
    int s = slaveIndex(slave);
    if (s >= 0) {
        m_fifo[s].clear();
    }
}

// ---------------------------------------------------------------- status

void BoardModel::pushStatus(uint8_t slave, uint16_t word) {
    int s = slaveIndex(slave);
    if (s >= 0) {
        m_fifo[s].push_back(word);
    }
}

// An empty queue and an unknown slave both give 0. The read counter goes up in these cases too, so
// it counts polls, not words delivered.
uint16_t BoardModel::popStatus(uint8_t slave) {
    ++m_statusReads;
    int s = slaveIndex(slave);
    if (s < 0 || m_fifo[s].empty()) {
        return 0;
    }
    uint16_t w = m_fifo[s].front();
    m_fifo[s].pop_front();
    return w;
}

uint16_t BoardModel::peekStatus(uint8_t slave) const {
    int s = slaveIndex(slave);
    return (s < 0 || m_fifo[s].empty()) ? 0 : m_fifo[s].front();
}

bool BoardModel::anyStatusPending() const {
    return std::any_of(m_fifo.begin(), m_fifo.end(), [](const auto& f) { return !f.empty(); });
}

std::size_t BoardModel::pendingCount(uint8_t slave) const {
    int s = slaveIndex(slave);
    return s < 0 ? 0 : m_fifo[s].size();
}

// ---------------------------------------------------------------- control

void BoardModel::setDigitalInput(unsigned i, bool active) {
    switch (i) {
    case dev::DiWashBuffer1Level:
        m_bottles[0] = active ? m_config.lowLevelMl / 2 : m_config.washBufferCapacity;
        return;
    case dev::DiWashBuffer2Level:
        m_bottles[1] = active ? m_config.lowLevelMl / 2 : m_config.washBufferCapacity;
        return;
    case dev::DiWaterLevel:
        m_bottles[2] = active ? m_config.lowLevelMl / 2 : m_config.waterCapacity;
        return;
    case dev::DiWasteFull:
        // Halfway between the full mark and capacity, so the sensor trips without an overfill
        // hazard: with 900 and 1000 ml the bottle gets 950.
        m_bottles[3] = active ? (m_config.wasteFullMl + m_config.wasteCapacity) / 2 : 0.0;
        return;
    default:
        m_diHeld[i] = active;
    }
}

void BoardModel::releaseDigitalInput(unsigned i) {
    m_diHeld[i].reset();
}

void BoardModel::setAnalogInput(unsigned i, uint16_t value) {
    if (i == dev::AiClimateTemp) {
        // Sets the model's current temperature, not a fixed reading: advanceClimate goes on
        // pulling it towards its target.
        m_climate = value;
    } else {
        m_ai[i] = value;
    }
}

void BoardModel::setOdTable(unsigned position, OdTableEntry entry) {
    m_odTable[position % 30] = entry;
}

// Places the axis without running a move, so the motor's step counter keeps its value and no
// status word is queued.
void BoardModel::setAxisX(unsigned motor, int64_t x) {
    m_axes[motor].x = x;
    if (motor == dev::Plate) {
        m_plateLo = m_plateHi = x; // a jump passes nothing
    }
    int e = m_config.axes[motor].encoder;
    if (e >= 0) {
        // The order matters: the axis already stands at x while m_encX is still the old anchor, so
        // the jump is counted as encoder travel. The anchor moves only after that sum is in the
        // base.
        m_encBase[e] = encoderCounter(static_cast<unsigned>(e));
        m_encX[e] = x;
    }
}

double BoardModel::bottle(Bottle b) const {
    return m_bottles[static_cast<int>(b)];
}
void BoardModel::setBottle(Bottle b, double ml) {
    m_bottles[static_cast<int>(b)] = ml;
}

// A negative clearance marks an axis with no head to lower. Larger x is lower, and standing
// exactly at the clearance does not count as down.
bool BoardModel::headDown(unsigned motor) const {
    const AxisConfig& c = m_config.axes[motor];
    return c.clearance >= 0 && m_axes[motor].x > c.clearance;
}

bool BoardModel::headOverStrips(unsigned motor) const {
    const AxisConfig& c = m_config.axes[motor];
    if (!c.onRadialArm) {
        return true;
    }
    // Heads sit at their own offset along the arm, so the arm position is corrected before it is
    // compared with the strip range; both ends of the range belong to it.
    const int64_t radial = m_axes[dev::RadialArm].x - c.armOffset;
    return radial >= m_config.stripsRadialMin && radial <= m_config.stripsRadialMax;
}

// Reading clears: the range restarts at the present position, so travel between two calls is
// reported once and the next span joins on to this one.
std::pair<int64_t, int64_t> BoardModel::takePlateSpan() {
    std::pair<int64_t, int64_t> span{m_plateLo, m_plateHi};
    m_plateLo = m_plateHi = m_axes[dev::Plate].x;
    return span;
}

int BoardModel::odPositionAtReader() const {
    const AxisConfig& c = m_config.axes[dev::Plate];
    // Adding half of 20480 rounds to the nearest position instead of down: an angle of 10239 gives
    // 0 and 10240 gives 1. An angle that rounds up to 30 wraps to position 0.
    int64_t angle = floorMod(m_axes[dev::Plate].x - m_config.odPositionOffset, c.turn);
    int64_t pos = (angle + 10240) / 20480;
    return static_cast<int>(pos % 30);
}

// ---------------------------------------------------------------- motion

bool BoardModel::sensorActive(unsigned motor) const {
    const AxisConfig& c = m_config.axes[motor];
    const AxisState& a = m_axes[motor];
    switch (c.kind) {
    case AxisKind::Linear:
        return a.x <= 0;
    case AxisKind::Rotary:
        return floorMod(a.x, c.turn) < c.homeWindow;
    case AxisKind::Pump:
        return false;
    }
    return false;
}

// Commands 0 to 3 stop or settle the axis, 4 to 7 start a move: a number of steps, to a counter
// target, endless, or a shake. A start during a running move replaces it without a completion word
// for the old one.
void BoardModel::startCommand(unsigned motor, uint8_t command) {
    AxisState& a = m_axes[motor];
    const AxisConfig& c = m_config.axes[motor];
    switch (command) {
    case 0: // reset
    case 1: // idle
    case 2: // hold
        if (a.moving) {
            bool wasStep = a.moveCommand == 4 || a.moveCommand == 5;
            a.moving = false;
            a.state = command == 2 ? 3 : command;
            // A step or target move cut short still reports done, so a host waiting for the word
            // is released. Endless and shake moves have no completion word.
            if (wasStep && !a.silent) {
                pushStatus(slaveOfMotor(motor),
                           isSecondMotor(motor) ? status::Motor2Done : status::Motor1Done);
            }
        } else {
            a.state = command == 2 ? 3 : command;
        }
        return;
    case 3: // smooth stop
        // A second smooth stop while stopping is ignored, so it cannot lengthen the run-out. At
        // 2000 steps per second and a 100 ms stop time the axis may take 200 more steps, fewer if
        // the move's own end comes first.
        if (a.moving && !a.stopping) {
            a.stopping = true;
            double sps = std::max<double>(1.0, a.speed) * c.stepsPerSecondPerSpeed;
            a.stopBudget = sps * static_cast<double>(m_config.smoothStopMs) / 1000.0;
        } else if (!a.moving) {
            a.state = 3;
        }
        return;
    case 4:
    case 5:
    case 6:
    case 7:
        break;
    default:
        return; // unknown commands do nothing
    }

    // Armed faults apply to a single move and are cleared as it takes them. Stop commands return
    // earlier, so they leave armed faults for the next start.
    MotorFaults faults = a.nextFaults;
    a.nextFaults = {};
    a.moveCommand = command;
    a.carry = 0;
    a.stopping = false;
    a.moved = 0;
    a.lostLeft = faults.lostSteps;
    a.stalled = faults.stall;
    a.silent = faults.noCompletion;
    a.overCurrentAfter = 0;

    uint64_t length = 0;
    if (command == 4) {
        a.dir = a.direction != 0 ? 1 : -1;
        length = a.steps;
    } else if (command == 5) {
        // The counter is a 32-bit register: below 0 it wraps, and the way to
        // the target is the signed 32-bit difference.
        int64_t d = static_cast<int32_t>(a.steps - a.counter);
        a.dir = d >= 0 ? 1 : -1;
        length = static_cast<uint64_t>(d >= 0 ? d : -d);
    } else if (command == 6) {
        a.dir = a.direction != 0 ? 1 : -1;
        length = kEndless;
    } else { // shake: legs of the given steps, out and back
        a.dir = a.direction != 0 ? 1 : -1;
        a.shakeSteps = a.steps;
        length = a.steps;
    }
    if (faults.overCurrent) {
        // Trips halfway: a 9-step move after 4 steps, an endless one after 1000. The minimum of 1
        // keeps a short move from getting 0, which means no trip.
        a.overCurrentAfter = length == kEndless ? 1000 : std::max<uint64_t>(1, length / 2);
    }
    a.remaining = length;
    // This has to be settled here: advanceAxis would have no steps to take, yet a host still
    // expects the status word.
    if ((command == 4 || command == 5) && length == 0) {
        // A zero-length move completes at once (or trips at once).
        endMove(motor, faults.overCurrent);
        return;
    }
    // A shake with legs of 0 would turn round forever without using up its step budget, so it ends
    // in the holding state without a status word.
    if (command == 7 && length == 0) {
        a.state = 3;
        return;
    }
    a.moving = true;
    a.state = 2;
}

// The common end for moves that run out, reach the sensor or trip. Over-current is reported for
// each move kind, even one set to withhold its completion; done is reported just for commands 4
// and 5.
void BoardModel::endMove(unsigned motor, bool overCurrent) {
    AxisState& a = m_axes[motor];
    a.moving = false;
    a.stopping = false;
    a.state = overCurrent ? 1 : 3;
    bool step = a.moveCommand == 4 || a.moveCommand == 5;
    if (overCurrent) {
        pushStatus(slaveOfMotor(motor),
                   isSecondMotor(motor) ? status::Motor2OverCurrent : status::Motor1OverCurrent);
    } else if (step && !a.silent) {
        pushStatus(slaveOfMotor(motor), isSecondMotor(motor) ? status::Motor2Done : status::Motor1Done);
    }
}

// Counter steps until the reference search ends at the sensor (set-up 29),
// or UINT64_MAX when this move does not stop there.
uint64_t BoardModel::stepsToSensorStop(unsigned motor) const {
    const AxisConfig& c = m_config.axes[motor];
    const AxisState& a = m_axes[motor];
    if (a.refSetup != 29) {
        return kEndless;
    }
    // A held home input stops following the axis whichever way it is held, so there is no edge to
    // stop at and the search runs its full length.
    if (c.homeInput >= 0 && m_diHeld[static_cast<unsigned>(c.homeInput)]) {
        return kEndless; // a stuck sensor never switches
    }
    // An axis already at or below 0 has no edge ahead of it, so the move is not stopped by the
    // sensor.
    if (c.kind == AxisKind::Linear && a.dir < 0 && a.x > 0) {
        return static_cast<uint64_t>(a.x); // physical steps to the edge
    }
    if (c.kind == AxisKind::Rotary && a.dir > 0) {
        // Distance to the next start of a turn: with a turn of 1000, x = 990 gives 10 steps.
        // Exactly on the start it gives a full 1000, so the search leaves the mark before finding
        // it again.
        int64_t mod = floorMod(a.x, c.turn);
        return static_cast<uint64_t>(mod == 0 ? c.turn : c.turn - mod);
    }
    return kEndless;
}

// Clamps linear axes and pumps to their mechanical range, while the caller has already counted the
// steps. An axis pushed against its stop thus keeps counting but does not move, and the hazard
// checks see it at rest. Rotary positions are not wrapped here, hence the floorMod calls
// elsewhere.
void BoardModel::moveX(unsigned motor, int64_t steps) {
    const AxisConfig& c = m_config.axes[motor];
    AxisState& a = m_axes[motor];
    int64_t before = a.x;
    int64_t x = a.x + steps;
    if (c.kind == AxisKind::Linear) {
        x = std::clamp(x, -c.endStop, c.travel);
    } else if (c.kind == AxisKind::Pump) {
        x = std::clamp<int64_t>(x, 0, c.travel);
    }
    a.x = x;
    if (x != before) {
        a.physMovedThisTick = true;
    }
    if (motor == dev::Plate) {
        m_plateLo = std::min(m_plateLo, x);
        m_plateHi = std::max(m_plateHi, x);
    }
}

// Turns time into whole steps, then uses them in chunks that end at the nearest limit: move
// length, run-out, over-current point or sensor edge. Events thus fall on an exact step, not on a
// slice boundary.
void BoardModel::advanceAxis(unsigned motor, double dtMs) {
    AxisState& a = m_axes[motor];
    const AxisConfig& c = m_config.axes[motor];
    if (!a.moving) {
        return;
    }
    if (a.stalled) {
        // Nothing to decelerate: a stop ends the stalled move at once.
        if (a.stopping) {
            endMove(motor, false);
        }
        return;
    }
    // The fraction left over is carried to the next slice. At 1500 steps per second and 1 ms
    // slices the budgets are 1.5, then 2.0, so 1 and 2 steps are taken. A speed of 0 runs like 1,
    // so a move cannot hang.
    double sps = std::max<double>(1.0, a.speed) * c.stepsPerSecondPerSpeed;
    double budget = sps * dtMs / 1000.0 + a.carry;
    uint64_t n = static_cast<uint64_t>(budget);
    a.carry = budget - static_cast<double>(n);

    while (n > 0 && a.moving) {
        uint64_t chunk = std::min(n, a.remaining);
        if (a.stopping) {
            chunk = std::min<uint64_t>(chunk, static_cast<uint64_t>(std::max(0.0, a.stopBudget)));
        }
        if (a.overCurrentAfter > 0) {
            chunk = std::min(chunk, a.overCurrentAfter - std::min(a.overCurrentAfter, a.moved));
        }
        // Lost steps: the counter counts, the axis stays.
        uint64_t lost = std::min<uint64_t>(chunk, a.lostLeft);
        uint64_t real = chunk - lost;
        bool edge = false;
        uint64_t toEdge = stepsToSensorStop(motor);
        // The distance is in physical steps, so it is compared with real, not chunk. With 4 lost
        // steps and the edge 2 away, chunk becomes 6: the axis stops on the edge and the counter
        // includes the loss.
        if (toEdge != kEndless && real >= toEdge) {
            real = toEdge;
            chunk = lost + real;
            edge = true;
        }
        a.lostLeft -= static_cast<uint32_t>(lost);
        // Computed in 64 bits and cut back to 32, so counting down through 0 wraps: 2 minus 5
        // gives 4294967293.
        a.counter =
            static_cast<uint32_t>(static_cast<int64_t>(a.counter) + a.dir * static_cast<int64_t>(chunk));
        moveX(motor, a.dir * static_cast<int64_t>(real));
        a.moved += chunk;
        n -= chunk;
        if (a.remaining != kEndless) {
            a.remaining -= chunk;
        }
        if (a.stopping) {
            a.stopBudget -= static_cast<double>(chunk);
        }
        // The edge is tested first, so a move that reaches the sensor on the same step as another
        // limit ends as a found reference. The counter is latched after its update and is the
        // value at the edge.
        if (edge) {
            a.refPosition = a.counter;
            endMove(motor, false);
            return;
        }
        if (a.overCurrentAfter > 0 && a.moved >= a.overCurrentAfter) {
            endMove(motor, true);
            return;
        }
        if (a.stopping && a.stopBudget < 1.0) {
            endMove(motor, false);
            return;
        }
        if (a.remaining == 0) {
            // A shake spends the rest of the slice on the way back: legs of 100 with 250 steps to
            // take go 100 out, 100 back and 50 out. It has no length limit of its own and runs on
            // until stopped, tripped or ended at the sensor.
            if (a.moveCommand == 7) { // next shake leg
                a.dir = -a.dir;
                a.remaining = a.shakeSteps;
                continue;
            }
            endMove(motor, false);
            return;
        }
        // Without progress n would stay the same and the loop would not end.
        if (chunk == 0) {
            break;
        }
    }
}

// ---------------------------------------------------------------- the rest

void BoardModel::advanceLid(double dtMs) {
    uint16_t level = m_ao[dev::AoDoorMotor];
    double travel = static_cast<double>(m_config.lidTravelMs);
    if (level < 32767) {
        m_lidPos = std::max(0.0, m_lidPos - dtMs);
    } else if (level > 32767) {
        m_lidPos = std::min(travel, m_lidPos + dtMs);
    }
}

bool BoardModel::pumpRunning(unsigned ao) const {
    return m_ao[ao] != 0;
}

double BoardModel::pumpFlow(unsigned ao) const {
    return m_config.pumpFlowMlPerS * m_ao[ao] / 65535.0;
}

void BoardModel::advanceLiquids(double dtMs) {
    double s = dtMs / 1000.0;
    // A feed pump moves what its bottle holds, no more; an empty bottle
    // gives nothing and starts a dry episode, which ends when the bottle
    // gives again.
    auto draw = [&](int bottleIndex, double ml, const char* name) {
        if (ml <= 0) {
            return;
        }
        double& held = m_bottles[bottleIndex];
        // Asking 5 ml of a bottle holding 2 moves 2 and starts a dry episode; taking exactly what
        // is left does not. What is drawn goes to m_onBoard, where the suction pumps find it.
        const double moved = std::min(held, ml);
        held -= moved;
        m_onBoard += moved;
        if (moved < ml) {
            if (!m_bottleDryActive[bottleIndex]) {
                m_bottleDryActive[bottleIndex] = true;
                m_hazards.push_back({m_now, HazardKind::BottleDry, std::string(name) + " bottle run dry"});
            }
        } else {
            m_bottleDryActive[bottleIndex] = false;
        }
    };
    // Wash-buffer path: selection valves 1 and 3 on feed buffer (valve 2
    // picks the bottle: active = buffer 1), off feed water.
    bool bufferPath = digitalOutputActive(dev::DoMedia1) && digitalOutputActive(dev::DoMedia3);
    int bufferBottle = digitalOutputActive(dev::DoMedia2) ? 0 : 1;
    const char* bufferName = bufferBottle == 0 ? "wash buffer 1" : "wash buffer 2";
    if (pumpRunning(dev::AoWash1Feed)) {
        if (bufferPath) {
            draw(bufferBottle, pumpFlow(dev::AoWash1Feed) * s, bufferName);
        } else {
            draw(2, pumpFlow(dev::AoWash1Feed) * s, "distilled water");
        }
    }
    if (pumpRunning(dev::AoWaterFeed)) {
        draw(2, pumpFlow(dev::AoWaterFeed) * s, "distilled water");
    }
    if (pumpRunning(dev::AoDispensePump)) {
        // The dispense line needs valve 4 as well as the buffer path; otherwise it draws water,
        // even while the wash feed draws buffer.
        if (bufferPath && digitalOutputActive(dev::DoMedia4)) {
            draw(bufferBottle, pumpFlow(dev::AoDispensePump) * s, bufferName);
        } else {
            draw(2, pumpFlow(dev::AoDispensePump) * s, "distilled water");
        }
    }
    // The suction pumps and the needle wash's waste pump take what the
    // feeds put out, and only that, into the waste bottle.
    for (unsigned pump : {dev::AoWastePump, dev::AoWash1Suction, dev::AoWash2Suction, dev::AoDrierSuction}) {
        if (pumpRunning(pump)) {
            const double moved = std::min(m_onBoard, pumpFlow(pump) * s);
            m_onBoard -= moved;
            m_bottles[3] += moved;
        }
    }
    hazard(HazardKind::WasteOverfilled, m_bottles[3] > m_config.wasteCapacity, "waste bottle overfilled");
}

void BoardModel::advanceClimate(double dtMs) {
    // 32767 gives 0, an output of 0 gives 1, and full scale gives about -1, so one output drives
    // the target both ways from ambient.
    double heat = (32767.0 - m_ao[dev::AoPeltier]) / 32767.0;
    double fan = m_ao[dev::AoClimateFan] / 65535.0;
    double target = m_config.ambientMilliC + heat * m_config.peltierSpanMilliC - fan * m_config.fanSpanMilliC;
    // The exact step of a first-order lag: for a steady target, two 10 ms slices end at the same
    // temperature as one of 20 ms, so slice length does not affect the curve.
    double k = 1.0 - std::exp(-dtMs / m_config.climateTauMs);
    m_climate += (target - m_climate) * k;
}

// The table entry is chosen at the end of the measurement, from where the plate stands then. A
// reference run leaves the results alone but still uses up the armed silent and deviation
// settings; silent wins if both are set.
void BoardModel::finishOd() {
    m_odBusy = false;
    if (!m_odIsReference) {
        const OdTableEntry& e = m_odTable[static_cast<unsigned>(odPositionAtReader())];
        m_ai[dev::AiOdResult1] = e.result1;
        m_ai[dev::AiOdResult2] = e.result2;
    }
    bool silent = m_odSilentNext;
    unsigned dev = m_odDeviationNext;
    m_odSilentNext = false;
    m_odDeviationNext = 0;
    if (!silent) {
        pushStatus(kOdSlave, dev != 0 ? status::odDeviation(dev) : status::OdDone);
    }
}

// Logs on the change from false to true. Callers must also pass false conditions, since that is
// what ends an episode and lets the next one be logged.
void BoardModel::hazard(HazardKind kind, bool condition, const std::string& text) {
    if (kind == HazardKind::BottleDry) {
        return; // episodes are tracked per bottle
    }
    bool& active = m_hazardActive[static_cast<int>(kind)];
    if (condition && !active) {
        m_hazards.push_back({m_now, kind, text});
    }
    active = condition;
}

void BoardModel::checkHazards(double dtMs) {
    const AxisState& plate = m_axes[dev::Plate];
    // A lowered head meets a strip only where it stands over the strips:
    // the dispense needles in the needle wash stand off the plate.
    std::string heads;
    for (unsigned m : {dev::DispenseZ, dev::DispenseConZ, dev::Wash1Z, dev::Wash2Z, dev::DrierZ}) {
        if (headDown(m) && headOverStrips(m)) {
            heads += (heads.empty() ? "" : ",") + std::to_string(m);
        }
    }
    // Uses actual movement in this slice, so a stalled plate or one that is just losing steps
    // raises nothing even while its motor is commanded to turn.
    hazard(HazardKind::PlateWithHeadDown, plate.physMovedThisTick && !heads.empty(),
           "plate turned with Z head(s) " + heads + " below clearance");

    const AxisState& arm = m_axes[dev::RadialArm];
    bool dispDown = headDown(dev::DispenseZ) || headDown(dev::DispenseConZ);
    hazard(HazardKind::ArmWithHeadDown, arm.physMovedThisTick && dispDown,
           "radial arm moved with a dispense Z down");
    hazard(HazardKind::ArmWithLidOpen, arm.physMovedThisTick && m_lidPos > 0.0,
           "radial arm moved with the lid open");

    // Feed pumps against their valves: each pump's line leads through the
    // valves named here, and it may run while any of them is open.
    struct FeedLine {
        unsigned pump;
        std::array<int, 2> valves; // -1: none
        const char* text;
    };
    static const FeedLine kLines[] = {
        {dev::AoWash1Feed,
         {dev::DoWash1Valve, -1},
         "wash station 1 feed pump ran against its closed wash valve"},
        {dev::AoWaterFeed,
         {dev::DoWash2Valve, dev::DoNeedleValve},
         "water feed pump ran with the wash station 2 and suction-needle valves closed"},
        {dev::AoDispensePump,
         {dev::DoDispenseWaterValve, -1},
         "dispense pump ran against its closed water-feed valve"},
    };
    // The timers are matched to the lines by index, so adding a feed line without enlarging
    // m_feedClosedMs fails to build.
    static_assert(std::size(kLines) == std::tuple_size_v<decltype(m_feedClosedMs)>);
    for (std::size_t k = 0; k < std::size(kLines); ++k) {
        const FeedLine& l = kLines[k];
        bool open = std::any_of(l.valves.begin(), l.valves.end(), [this](int v) {
            return v >= 0 && digitalOutputActive(static_cast<unsigned>(v));
        });
        uint64_t& closedMs = m_feedClosedMs[k];
        // Counts unbroken time against closed valves; opening a valve or stopping the pump sets it
        // back to 0. The limit must be exceeded: with a grace of 200 ms and 20 ms slices the
        // hazard comes at 220.
        closedMs = pumpRunning(l.pump) && !open ? closedMs + static_cast<uint64_t>(dtMs) : 0;
        bool against = closedMs > m_config.closedValveGraceMs;
        if (against && !m_feedAgainstActive[k]) {
            m_hazards.push_back({m_now, HazardKind::PumpAgainstClosedValve, l.text});
        }
        m_feedAgainstActive[k] = against;
    }
}

void BoardModel::record(std::vector<OutputEvent>& history, uint16_t value) {
    // Dropping a quarter at a time avoids shifting the vector on each write once it is full: at
    // 512 entries the oldest 128 go, and the new one makes 385.
    if (history.size() >= kHistoryLimit) {
        history.erase(history.begin(), history.begin() + kHistoryLimit / 4);
    }
    history.push_back({m_now, value});
}

// A time at or before the current one changes nothing, so repeated calls with the same time do no
// harm.
void BoardModel::advance(uint64_t nowMs) {
    if (nowMs <= m_now) {
        return;
    }
    // Long gaps are taken in slices so that sensor edges, the OD end and the
    // hazard checks keep their order.
    while (m_now < nowMs) {
        uint64_t step = std::min<uint64_t>(nowMs - m_now, 20);
        // Ends a slice exactly when the measurement is due. A 50 ms gap with the OD end 33 ms away
        // is taken as 20, 13 and 17. Without this the result would come late and from a later
        // plate position.
        if (m_odBusy && m_odDoneAt > m_now) {
            step = std::min(step, m_odDoneAt - m_now);
        }
        double dt = static_cast<double>(step);
        m_now += step;
        // Cleared before the axes run and read by checkHazards at the end, so the flag covers this
        // slice alone.
        for (auto& a : m_axes) {
            a.physMovedThisTick = false;
        }
        for (unsigned m = 0; m < kMotorCount; ++m) {
            // Tested before the axis advances, so the slice in which a move ends still counts as
            // busy time.
            if (m_axes[m].moving) {
                m_motorBusyMs[m] += step;
            }
            advanceAxis(m, dt);
        }
        for (unsigned i = 0; i < kAnalogOutputCount; ++i) {
            // The lid and Peltier outputs rest at 32767 instead of 0, so a nonzero value does not
            // mean they are running.
            if (m_ao[i] != 0 && i != dev::AoDoorMotor && i != dev::AoPeltier) {
                m_aoOnMs[i] += step;
            }
        }
        if (m_odBusy) {
            m_odBusyMs += step;
        }
        advanceLid(dt);
        advanceLiquids(dt);
        advanceClimate(dt);
        if (m_odBusy && m_now >= m_odDoneAt) {
            finishOd();
        }
        // Comes last so that it judges heads, lid and valves as they stand after this slice's
        // movement.
        checkHazards(dt);
    }
}

} // namespace boardsim
