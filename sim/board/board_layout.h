/*
 * Maps between the board's flat device numbers and the addresses a message carries. Constant
 * tables hold one slave address and index pair for each device number, so going from number to
 * address is plain array indexing. The inline functions go the other way by a linear search that
 * ends at the first match, and report a miss as an empty optional, -1 or false. The group picks
 * the table before the search, because the same pair occurs in several tables. Everything here is
 * constant, so the lookups need no lock and no set-up call.
 */
#pragma once
// Where each device of the controller board sits: slave address, group,
// parameter index and value width. This is the board's own copy of the
// layout, independent of the driver's tables.
#include <array>
#include <cstdint>
#include <optional>

namespace boardsim {

// The order is significant: slaveIndex() returns the place in this list, so 0x14 gives 4 although
// it is numerically below 0x18, which gives 1. Sorting or inserting addresses renumbers the
// slaves.
constexpr std::array<uint8_t, 6> kSlaveAddresses = {0x01, 0x18, 0x1C, 0x1D, 0x14, 0x15};
constexpr uint8_t kOdSlave = 0x01;

// Sizes both kMotors and BoardConfig::axes, so a motor number indexes the two alike. Raising a
// count without adding a table row still compiles and leaves a slot of {0x00, 0x00}, an address
// that is not in kSlaveAddresses.
constexpr unsigned kMotorCount = 8;
// Also sizes BoardConfig::encoderStepsPerCount, where an encoder added without its own factor
// would get 0.
constexpr unsigned kEncoderCount = 2;
constexpr unsigned kAnalogInputCount = 19;
constexpr unsigned kAnalogOutputCount = 19;
// Also sizes BoardConfig::diActiveLevel. Its list in standard() has to grow with this count, since
// an omitted entry becomes 0, which means active at low level.
constexpr unsigned kDigitalInputCount = 14;
constexpr unsigned kDigitalOutputCount = 12;

namespace group {
constexpr uint8_t Slave = 0x00;
constexpr uint8_t Status = 0x01;
constexpr uint8_t AnalogIn = 0x30;
constexpr uint8_t AnalogOut = 0x31;
constexpr uint8_t DigitalIn = 0x32;
constexpr uint8_t DigitalOut = 0x33;
constexpr uint8_t Encoder = 0x34;
// Groups and parameter indexes are separate number ranges that overlap: 0x50 is this group but
// also smp::RefPosition, and 0x51 is both Motor2 and smp::MaxPosition. Only the place in the
// message tells them apart.
constexpr uint8_t Motor1 = 0x50;
// Used by the slaves that carry two motors, 0x1C, 0x1D and 0x14. Slaves 0x18 and 0x15 have one
// motor each, in Motor1, and 0x01 has none.
constexpr uint8_t Motor2 = 0x51;
} // namespace group

// Stepper-motor parameter indexes.
namespace smp {
constexpr uint8_t Command = 0x00;
constexpr uint8_t Direction = 0x01;
constexpr uint8_t Steps = 0x02;
constexpr uint8_t Speed = 0x10;
constexpr uint8_t Ramp = 0x11;
constexpr uint8_t HoldCurrent = 0x12;
constexpr uint8_t DriveCurrent = 0x13;
constexpr uint8_t AccCurrent = 0x14;
constexpr uint8_t DecCurrent = 0x15;
// The three set-up parameters are single writable bytes, unlike the positions at 0x50 to 0x52,
// which are four bytes wide and read-only.
constexpr uint8_t RefSetup = 0x21;
constexpr uint8_t MaxSetup = 0x22;
constexpr uint8_t MinSetup = 0x23;
constexpr uint8_t State = 0x40;
// Not in motorParamReadOnly(), so the current position counts as writable, in contrast to the
// three positions below.
constexpr uint8_t Position = 0x41;
constexpr uint8_t RefPosition = 0x50;
constexpr uint8_t MaxPosition = 0x51;
constexpr uint8_t MinPosition = 0x52;
} // namespace smp

// Half of a device's address; the group is left out because the table a slot stands in implies it.
// Motors differ: their index is the group, since the parameter index then selects a setting within
// the one motor.
struct DeviceSlot {
    uint8_t slave;
    uint8_t index; // parameter index, or group for motors
};

// Motor n: slave and group.
constexpr std::array<DeviceSlot, kMotorCount> kMotors = {{{0x18, 0x50},
                                                          {0x1C, 0x50},
                                                          {0x1C, 0x51},
                                                          {0x1D, 0x50},
                                                          {0x1D, 0x51},
                                                          {0x14, 0x50},
                                                          {0x14, 0x51},
                                                          {0x15, 0x50}}};

// Each encoder sits on the slave of the motor whose axis it counts: the radial arm on 0x18, the
// plate on 0x14.
constexpr std::array<DeviceSlot, kEncoderCount> kEncoders = {{{0x18, 0x00}, {0x14, 0x00}}};

// Row order is the device number, not the parameter index: device 0 is at 0x0C, devices 1 to 12
// are at 0x00 to 0x0B, and index 0x10 is skipped, so device 16 is at 0x11. All rows are on slave
// 0x01.
constexpr std::array<DeviceSlot, kAnalogInputCount> kAnalogInputs = {{{0x01, 0x0C},
                                                                      {0x01, 0x00},
                                                                      {0x01, 0x01},
                                                                      {0x01, 0x02},
                                                                      {0x01, 0x03},
                                                                      {0x01, 0x04},
                                                                      {0x01, 0x05},
                                                                      {0x01, 0x06},
                                                                      {0x01, 0x07},
                                                                      {0x01, 0x08},
                                                                      {0x01, 0x09},
                                                                      {0x01, 0x0A},
                                                                      {0x01, 0x0B},
                                                                      {0x01, 0x0D},
                                                                      {0x01, 0x0E},
                                                                      {0x01, 0x0F},
                                                                      {0x01, 0x11},
                                                                      {0x01, 0x12},
                                                                      {0x01, 0x13}}};

// The outputs are spread over several slaves, and an index repeats from slave to slave: 0x00 is
// device 0 on 0x1D, device 9 on 0x15 and device 10 on 0x01. Both parts of the pair are needed to
// find one.
constexpr std::array<DeviceSlot, kAnalogOutputCount> kAnalogOutputs = {{{0x1D, 0x00},
                                                                        {0x1D, 0x01},
                                                                        {0x1C, 0x03},
                                                                        {0x1D, 0x03},
                                                                        {0x18, 0x02},
                                                                        {0x18, 0x03},
                                                                        {0x1D, 0x02},
                                                                        {0x18, 0x06},
                                                                        {0x15, 0x06},
                                                                        {0x15, 0x00},
                                                                        {0x01, 0x00},
                                                                        {0x01, 0x01},
                                                                        {0x01, 0x02},
                                                                        {0x01, 0x03},
                                                                        {0x15, 0x01},
                                                                        {0x01, 0x08},
                                                                        {0x01, 0x09},
                                                                        {0x01, 0x0A},
                                                                        {0x01, 0x0B}}};

// The row number also selects the entry of BoardConfig::diActiveLevel and is what
// AxisConfig::homeInput holds, so moving a row means changing those too.
constexpr std::array<DeviceSlot, kDigitalInputCount> kDigitalInputs = {{{0x18, 0x00},
                                                                        {0x15, 0x00},
                                                                        {0x18, 0x03},
                                                                        {0x1C, 0x00},
                                                                        {0x1C, 0x02},
                                                                        {0x1C, 0x03},
                                                                        {0x1C, 0x01},
                                                                        {0x1D, 0x00},
                                                                        {0x1D, 0x01},
                                                                        {0x14, 0x00},
                                                                        {0x14, 0x01},
                                                                        {0x18, 0x01},
                                                                        {0x18, 0x02},
                                                                        {0x15, 0x03}}};

// The last row returns to slave 0x1C because the position is the device number; grouping it with
// the other 0x1C rows would renumber the outputs after them.
constexpr std::array<DeviceSlot, kDigitalOutputCount> kDigitalOutputs = {{{0x18, 0x00},
                                                                          {0x18, 0x01},
                                                                          {0x1C, 0x00},
                                                                          {0x1C, 0x01},
                                                                          {0x1C, 0x02},
                                                                          {0x14, 0x00},
                                                                          {0x14, 0x01},
                                                                          {0x14, 0x02},
                                                                          {0x14, 0x03},
                                                                          {0x01, 0x00},
                                                                          {0x01, 0x01},
                                                                          {0x1C, 0x04}}};

// Analog-output set-up words (SetAORefSetUp) use these indexes in the
// analog-output group of an output's slave.
constexpr uint8_t kAoSetupFirst = 0x10;
// The highest index in kAnalogOutputs is 0x0B, so no output value falls in the set-up range. An
// output placed at 0x10 or above would share its index with a set-up word.
constexpr uint8_t kAoSetupLast = 0x1F;

// Device numbers by use.
namespace dev {
// motors
constexpr unsigned RadialArm = 0, DispenseZ = 1, DispenseConZ = 2, Wash1Z = 3, Wash2Z = 4, DrierZ = 5,
                   Plate = 6, Pump = 7;
// encoders
constexpr unsigned RadialEncoder = 0, PlateEncoder = 1;
// analog inputs
constexpr unsigned AiClimateTemp = 0, AiOdResult1 = 1, AiOdResult2 = 2, AiOdLed1 = 3, AiOdLed2 = 4,
                   AiOdRef1 = 5, AiOdStdRef1 = 6, AiOdRef2 = 7, AiOdStdRef2 = 8, AiOdSensor1 = 9,
                   AiOdStdSensor1 = 10, AiOdSensor2 = 11, AiOdStdSensor2 = 12, AiPlus5V = 13, AiPlus12V = 14,
                   AiMinus12V = 15, AiOdCalib1 = 16, AiOdCalib2 = 17;
// analog outputs
constexpr unsigned AoDispensePump = 0, AoWash1Feed = 1, AoWastePump = 2, AoDrierSuction = 3,
                   AoWash1Suction = 4, AoWash2Suction = 5, AoWaterFeed = 6, AoDoorMotor = 7, AoPeltier = 8,
                   AoClimateFan = 9, AoOdLed1 = 10, AoOdLed2 = 11, AoOdRef1 = 12, AoOdRef2 = 13,
                   AoCabinetFan = 14;
// digital inputs
constexpr unsigned DiRadialHome = 0, DiWashBuffer1Level = 1, DiWashBuffer2Level = 2, DiDispenseZHome = 3,
                   DiWasteFull = 4, DiWaterLevel = 5, DiDispenseConZHome = 6, DiWash1ZHome = 7,
                   DiWash2ZHome = 8, DiDrierZHome = 9, DiPlateHome = 10, DiDoorClosed = 11, DiDoorOpen = 12;
// digital outputs
constexpr unsigned DoDispenseWaterValve = 0, DoPipetteValve = 1, DoMedia1 = 2, DoMedia2 = 3, DoMedia3 = 4,
                   DoWash1Valve = 5, DoWash2Valve = 6, DoDrierValve = 7, DoNeedleValve = 8,
                   DoOdMeasureRef = 9, DoOdMeasureOd = 10, DoMedia4 = 11;
} // namespace dev

inline bool isSlave(uint8_t address) {
    for (uint8_t a : kSlaveAddresses) {
        if (a == address) {
            return true;
        }
    }
    return false;
}

// Check for -1 before using the result as an array index; converted to unsigned it becomes a huge
// number.
inline int slaveIndex(uint8_t address) {
    for (unsigned i = 0; i < kSlaveAddresses.size(); ++i) {
        if (kSlaveAddresses[i] == address) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Motor number of (slave, motor group), if any.
inline std::optional<unsigned> motorAt(uint8_t slave, uint8_t grp) {
    // For example 0x1D with group 0x51 matches the fifth row and gives motor 4, while 0x18 with
    // 0x51 matches nothing.
    for (unsigned i = 0; i < kMotors.size(); ++i) {
        if (kMotors[i].slave == slave && kMotors[i].index == grp) {
            return i;
        }
    }
    return std::nullopt;
}

// The caller chooses the table from the group: slave 0x01 with index 0x00 is device 1 in
// kAnalogInputs, 10 in kAnalogOutputs and 9 in kDigitalOutputs.
template <std::size_t N>
std::optional<unsigned> deviceAt(const std::array<DeviceSlot, N>& table, uint8_t slave, uint8_t index) {
    for (unsigned i = 0; i < N; ++i) {
        if (table[i].slave == slave && table[i].index == index) {
            // Device 0 is a valid result, so callers have to test whether the optional holds a
            // value, not whether the number is nonzero. A duplicate pair further down the table
            // would never be found.
            return i;
        }
    }
    return std::nullopt;
}

// Width in bytes of a stepper-motor parameter, nullopt when unknown.
inline std::optional<uint8_t> motorParamWidth(uint8_t index) {
    switch (index) {
    case smp::Command:
    case smp::Direction:
    case smp::RefSetup:
    case smp::MaxSetup:
    case smp::MinSetup:
    case smp::State:
        return 1;
    case smp::Speed:
    case smp::Ramp:
    case smp::HoldCurrent:
    case smp::DriveCurrent:
    case smp::AccCurrent:
    case smp::DecCurrent:
        return 2;
    case smp::Steps:
    case smp::Position:
    case smp::RefPosition:
    case smp::MaxPosition:
    case smp::MinPosition:
        return 4;
    default:
        // Gaps in the numbering end here, such as 0x03 between Steps and Speed.
        return std::nullopt;
    }
}

// An unknown index also gives false, so a false result does not prove that the parameter exists;
// motorParamWidth() tells that.
inline bool motorParamReadOnly(uint8_t index) {
    return index == smp::State || index == smp::RefPosition || index == smp::MaxPosition ||
           index == smp::MinPosition;
}

} // namespace boardsim
