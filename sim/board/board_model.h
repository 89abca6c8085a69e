#pragma once
// The board's state over simulated time: stepper axes with their mechanics,
// encoders, inputs and outputs, the lid, liquids, climate and the OD module,
// the per-slave status FIFOs and the hazard log. Not thread-safe: the Board
// holds its lock around every call.
#include "board_config.h"
#include "board_layout.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace boardsim {

// Status words pushed by the board.
namespace status {
constexpr uint16_t Motor1Done = 0x6111;
constexpr uint16_t Motor2Done = 0x6121;
constexpr uint16_t Motor1OverCurrent = 0xC111;
constexpr uint16_t Motor2OverCurrent = 0xC121; // not a completion the driver knows
constexpr uint16_t OdDone = 0x6211;
constexpr uint16_t odDeviation(unsigned d) {
    return static_cast<uint16_t>(0x6301 | ((d & 0xF) << 4));
}
} // namespace status

struct MotorFaults {
    uint32_t lostSteps = 0;    // next move: the counter counts, the axis does not move
    bool stall = false;        // next move: stays in state 2 without moving until stopped
    bool overCurrent = false;  // next move: aborts half-way with an over-current word
    bool noCompletion = false; // next move: ends without a status word
};

struct AxisState {
    // Parameters as the slave holds them.
    uint8_t command = 0, direction = 0;
    uint32_t steps = 0;
    uint16_t speed = 0, ramp = 0, holdCurrent = 0, driveCurrent = 0, accCurrent = 0, decCurrent = 0;
    uint8_t refSetup = 0, maxSetup = 0, minSetup = 0;
    uint8_t state = 0; // 0 reset, 1 idle, 2 moving, 3 holding
    uint32_t counter = 0;
    uint32_t refPosition = 0, maxPosition = 0, minPosition = 0;

    int64_t x = 0; // physical position

    // The move in progress.
    bool moving = false;
    uint8_t moveCommand = 0;
    int dir = 1;             // +1 towards higher counts
    uint64_t remaining = 0;  // counter steps left in this leg (UINT64_MAX: endless)
    uint32_t shakeSteps = 0; // shake: steps of one leg
    double carry = 0;        // fractional steps
    bool stopping = false;
    double stopBudget = 0; // steps left of a smooth stop
    uint32_t lostLeft = 0;
    bool stalled = false;
    bool silent = false;           // no completion word
    uint64_t overCurrentAfter = 0; // steps until the over-current abort (0: none)
    uint64_t moved = 0;
    bool physMovedThisTick = false;

    MotorFaults nextFaults;
};

enum class HazardKind {
    PlateWithHeadDown,
    ArmWithHeadDown,
    ArmWithLidOpen,
    PumpAgainstClosedValve,
    BottleDry,
    WasteOverfilled
};

struct Hazard {
    uint64_t timeMs;
    HazardKind kind;
    std::string text;
};

struct OutputEvent {
    uint64_t timeMs;
    uint16_t value;
};

struct OdTableEntry {
    uint16_t result1 = 0; // AI_OD_RESULT1: OD x 1000
    uint16_t result2 = 0; // AI_OD_RESULT2: cut-off x 1000
};

enum class Bottle { WashBuffer1, WashBuffer2, Water, Waste };

class BoardModel {
public:
    BoardModel(const BoardConfig& config, uint64_t nowMs);

    const BoardConfig& config() const { return m_config; }
    void advance(uint64_t nowMs);
    uint64_t now() const { return m_now; }

    // ---- parameters as the protocol engine reaches them ----
    std::optional<uint32_t> readMotorParam(unsigned motor, uint8_t index) const;
    bool writeMotorParam(unsigned motor, uint8_t index, uint32_t value);
    uint16_t analogInput(unsigned i) const;
    uint16_t analogOutput(unsigned i) const { return m_ao[i]; }
    void writeAnalogOutput(unsigned i, uint16_t value);
    void writeAoSetup(uint8_t slave, uint8_t index, uint16_t value);
    std::optional<uint16_t> aoSetup(uint8_t slave, uint8_t index) const;
    uint8_t digitalInputLevel(unsigned i) const; // electrical
    uint8_t digitalOutputLevel(unsigned i) const { return m_do[i]; }
    void writeDigitalOutput(unsigned i, uint8_t level);
    uint32_t encoderCounter(unsigned e) const;
    void setEncoderCounter(unsigned e, uint32_t value);
    std::string versionText(uint8_t slave) const;
    void initialiseSlave(uint8_t slave);

    // ---- status FIFOs ----
    void pushStatus(uint8_t slave, uint16_t word);
    uint16_t popStatus(uint8_t slave);                     // 0 when none is pending
    uint64_t statusReads() const { return m_statusReads; } // pops, empty ones included
    uint16_t peekStatus(uint8_t slave) const;
    bool anyStatusPending() const;
    std::size_t pendingCount(uint8_t slave) const;

    // ---- control ----
    bool digitalInputActive(unsigned i) const; // logical
    bool digitalOutputActive(unsigned i) const;
    // Settable inputs: level sensors set their bottle to a matching volume;
    // any other input is held at the value (a stuck sensor) until released.
    void setDigitalInput(unsigned i, bool active);
    void releaseDigitalInput(unsigned i);
    void setAnalogInput(unsigned i, uint16_t value);
    void setOdTable(unsigned position, OdTableEntry entry);
    void setOdDeviationOnce(unsigned deviation) { m_odDeviationNext = deviation & 0xF; }
    void setOdNoCompletionOnce() { m_odSilentNext = true; }
    MotorFaults& nextMotorFaults(unsigned motor) { return m_axes[motor].nextFaults; }
    const AxisState& axis(unsigned motor) const { return m_axes[motor]; }
    void setAxisX(unsigned motor, int64_t x);
    // The plate angles passed since the last call: the path is continuous, so
    // it covered every angle between the lowest and the highest.
    std::pair<int64_t, int64_t> takePlateSpan();
    double bottle(Bottle b) const;
    void setBottle(Bottle b, double ml);
    double lidPosition() const { return m_lidPos; } // ms of travel, 0 closed
    double climateMilliC() const { return m_climate; }
    const std::vector<OutputEvent>& aoHistory(unsigned i) const { return m_aoHistory[i]; }
    const std::vector<OutputEvent>& doHistory(unsigned i) const { return m_doHistory[i]; }
    const std::vector<Hazard>& hazards() const { return m_hazards; }
    void clearHazards() { m_hazards.clear(); }
    bool headDown(unsigned motor) const;
    // The head stands over the plate's strips (heads off the radial arm
    // always do).
    bool headOverStrips(unsigned motor) const;
    // Liquid out of the supply bottles and not yet in the waste bottle.
    double liquidOnBoard() const { return m_onBoard; }
    // Simulated time spent so far: a motor moving, an analog output
    // (pump, fan, LED) away from 0, the OD module measuring.
    uint64_t motorBusyMs(unsigned motor) const { return m_motorBusyMs[motor]; }
    uint64_t outputOnMs(unsigned ao) const { return m_aoOnMs[ao]; }
    uint64_t odBusyMs() const { return m_odBusyMs; }
    // The strip position (0..29) in front of the OD reader:
    // round((plate angle - odPositionOffset) / 20480) mod 30; it selects the
    // OD table entry of a measurement.
    int odPositionAtReader() const;

private:
    void startCommand(unsigned motor, uint8_t command);
    void endMove(unsigned motor, bool overCurrent);
    void advanceAxis(unsigned motor, double dtMs);
    bool sensorActive(unsigned motor) const;
    uint64_t stepsToSensorStop(unsigned motor) const;
    void moveX(unsigned motor, int64_t steps);
    void advanceLid(double dtMs);
    void advanceLiquids(double dtMs);
    void advanceClimate(double dtMs);
    void finishOd();
    void checkHazards(double dtMs);
    void hazard(HazardKind kind, bool condition, const std::string& text);
    void record(std::vector<OutputEvent>& history, uint16_t value);
    double pumpFlow(unsigned ao) const;
    bool pumpRunning(unsigned ao) const;

    BoardConfig m_config;
    uint64_t m_now;
    std::array<AxisState, kMotorCount> m_axes{};
    std::array<int64_t, kEncoderCount> m_encBase{};
    std::array<int64_t, kEncoderCount> m_encX{};
    std::array<uint16_t, kAnalogInputCount> m_ai{};
    std::array<uint16_t, kAnalogOutputCount> m_ao{};
    std::array<uint8_t, kDigitalOutputCount> m_do{};
    std::array<std::optional<bool>, kDigitalInputCount> m_diHeld{};
    std::array<std::array<uint16_t, 16>, kSlaveAddresses.size()> m_aoSetup{};
    std::array<std::array<bool, 16>, kSlaveAddresses.size()> m_aoSetupWritten{};
    std::array<std::deque<uint16_t>, kSlaveAddresses.size()> m_fifo{};
    std::array<std::vector<OutputEvent>, kAnalogOutputCount> m_aoHistory{};
    std::array<std::vector<OutputEvent>, kDigitalOutputCount> m_doHistory{};
    std::array<OdTableEntry, 30> m_odTable{};

    bool m_odBusy = false;
    bool m_odIsReference = false;
    uint64_t m_odDoneAt = 0;
    unsigned m_odDeviationNext = 0;
    bool m_odSilentNext = false;

    double m_lidPos = 0;
    double m_climate = 0;
    std::array<double, 4> m_bottles{};
    double m_onBoard = 0;
    std::array<uint64_t, kMotorCount> m_motorBusyMs{};
    std::array<uint64_t, kAnalogOutputCount> m_aoOnMs{};
    uint64_t m_odBusyMs = 0;
    std::array<bool, 6> m_hazardActive{};
    std::array<bool, 4> m_bottleDryActive{};
    std::array<uint64_t, 3> m_feedClosedMs{}; // per feed line
    std::array<bool, 3> m_feedAgainstActive{};
    std::vector<Hazard> m_hazards;
    uint64_t m_statusReads = 0;
    int64_t m_plateLo = 0, m_plateHi = 0;
};

const char* hazardName(HazardKind kind);

} // namespace boardsim
