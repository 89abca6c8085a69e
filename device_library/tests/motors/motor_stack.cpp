/*
 * Builds one device stack over the fake board per process and gives each test a known start in it.
 * The first motorStack() call runs bringUp(), which points g_board at the new board, writes two
 * configuration files into a temporary root, sets up the log, installs the driver factory and only
 * then initialises the library. The library reaches the board through the factory's functions,
 * while tests also change it directly. SetUp() resets the model, and LogWatch reads what was
 * logged since its creation. The time scale is shared by the whole process.
 */
#include "motor_stack.h"
#include "plat/env.h"

#include "LumAPI.h"
#include "LumLog.h"
#include "LumLogHolder.h"
#include "LumStepperMotorCtrl.h"

#include "COstrand.h"

#include "plat/clock.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace lumtest {

namespace {

// Read by boardAs() at each call, so it must be set before the library asks the factory for a
// driver; until then the result is null.
MotorBoard* g_board = nullptr;

// The implicit conversion to one of the board's seven bases adjusts the address for that base,
// which a cast through void* would lose.
template <typename Interface>
Interface* boardAs() {
    return g_board;
}

MCU_RETVAL testRegister() {
    return MCU_OK;
}

MCU_RETVAL boardVersion(char* buffer, unsigned char length) {
    if (length > 0) {
        buffer[0] = '\0';
    }
    return MCU_OK;
}

// Deletes nothing, as the board is a member of MotorStack, not an allocation of its own.
void deleteDrivers() {}

const COstrand::DriverFactory kFactory = {
    &boardAs<CStepperMotorDriver>,
    &boardAs<CQuadratureEncoderDriver>,
    &boardAs<CAnalogInputDriver>,
    &boardAs<CAnalogOutputDriver>,
    &boardAs<CDigitalInputDriver>,
    &boardAs<CDigitalOutputDriver>,
    &boardAs<CODModuleDriver>,
    &testRegister,
    &boardVersion,
    &deleteDrivers,
};

std::string list(unsigned count, const std::string& value) {
    std::string out;
    for (unsigned i = 0; i < count; ++i) {
        out += (i ? "," : "") + value;
    }
    return out;
}

std::string ids(unsigned count) {
    std::string out;
    for (unsigned i = 0; i < count; ++i) {
        out += (i ? "," : "") + std::to_string(i);
    }
    return out;
}

// Each list has one entry per device the board reports, such as 8 motors or 19 analog outputs.
// Mixed rows are pieced together: 7 + 1 + 11 = 19 output levels, with 32767 at output 7, or six
// linear motors followed by motors 6 and 7.
std::string mcuConfiguration() {
    std::ostringstream f;
    f << "[StepperMotor]\n"
      << "StepperMotorID=" << ids(8) << "\n"
      << "DefaultDirection=" << list(8, "0") << "\n"
      << "DefaultSpeed=" << list(8, "200") << "\n"
      << "DefaultAcceleration=" << list(8, "1000") << "\n"
      << "DefaultHoldCurrent=" << list(8, "100") << "\n"
      << "DefaultDriveCurrent=" << list(8, "500") << "\n"
      << "DefaultAccelerationCurrent=" << list(8, "500") << "\n"
      << "DefaultDecelerationCurrent=" << list(8, "500") << "\n"
      << "DefaultReferencePosition=" << list(6, std::to_string(kLinearRef)) << "," << kPlateRef << ","
      << kPumpRef << "\n"
      << "DefaultMaxPosition=" << list(6, std::to_string(kLinearMax)) << ",16000000,300000\n"
      << "DefaultMinPosition=" << list(6, std::to_string(kLinearMin)) << ",0,50000\n"
      << "DefaultRefSetup=" << list(8, "17") << "\n"
      << "MaxDriveCurrent=" << list(8, "1000") << "\n"
      << "[AnalogInput]\n"
      << "AnalogInputID=" << ids(19) << "\n"
      << "DefaultGain=" << list(19, "1.0") << "\n"
      << "DefaultTimeForMeanValue=" << list(19, "100") << "\n"
      << "Disabled=" << list(19, "0") << "\n"
      << "[AnalogOutput]\n"
      << "AnalogOutputID=" << ids(19) << "\n"
      << "DefaultOutputLevel=" << list(7, "0") << ",32767," << list(11, "0") << "\n"
      << "Disabled=" << list(19, "0") << "\n"
      << "[QuadratureEncoder]\n"
      << "QuadratureEncoderID=0,1\n"
      << "[DigitalInput]\n"
      << "DigitalInputID=" << ids(14) << "\n"
      << "DefaultDefineActive=" << list(14, "1") << "\n"
      << "[DigitalOutput]\n"
      << "DigitalOutputID=" << ids(12) << "\n"
      << "DefaultActive=" << list(12, "0") << "\n"
      << "DefaultDefineActive=" << list(12, "1") << "\n"
      << "Disabled=" << list(12, "0") << "\n";
    return f.str();
}

// The transfer factors are literals: 4.0 for motor 0 and 16.0 for motor 6 must agree with
// kRadialStepsPerCount, kPlateStepsPerCount and the board's m_encoderStepsPerCount.
std::string lumApiConfiguration() {
    std::ostringstream f;
    f << "[StepperMotors]\n"
      << "MAX_MOTOR_SPEED=" << list(8, std::to_string(kMaxSpeed)) << "\n"
      << "MIN_MOTOR_SPEED=" << list(8, std::to_string(kMinSpeed)) << "\n"
      << "MAX_MOTOR_RAMP=" << list(8, std::to_string(kMaxRamp)) << "\n"
      << "MIN_MOTOR_RAMP=" << list(8, std::to_string(kMinRamp)) << "\n"
      << "POSITION_TIMEOUT_FACTOR=" << list(8, "1.0") << "\n"
      << "STEP_HOME_TIMEOUT=" << list(8, "20000") << "\n"
      << "ENCODER_COUNTER_DIFF=" << list(8, "10") << "\n"
      << "ENCODER_TRANSF_FAC=4.0,1.0,1.0,1.0,1.0,1.0,16.0,1.0\n"
      << "ENCODER_POS_DIFF=" << list(8, std::to_string(kEncoderPosDiff)) << "\n"
      << "HOME_POS_OFFSET=" << list(6, std::to_string(kLinearHomeOffset)) << "," << kPlateHomeOffset << ",0\n"
      << "[WaitValues]\n"
      << "LOOP_SM_WAIT=10\nSTART_SM_WAIT=10\nLOOP_DC_WAIT=10\nSTART_DC_WAIT=10\nABORT_WAIT=10\nSTART_TIMEOUT="
         "10\n"
      << "[AnalogInput]\n"
      << "SAMPLE_RATE=125\n";
    return f.str();
}

MotorStack* bringUp() {
    auto* stack = new MotorStack(); // lives until the process ends, like the library's singletons
    g_board = &stack->board;
    plat::setEnv("LUMENO_HEADLESS", "1", 1);
    plat::setTimeScaleForTest(kTimeScale);
    stack->root.write("NAND Store/MCU/MCUConfiguration.ini", mcuConfiguration());
    stack->root.write("NAND Store/MCU/LumAPIConfiguration.ini", lumApiConfiguration());
    std::filesystem::create_directories(stack->root.path() / "NAND Store/MCU/Log");
    stack->logPath = (stack->root.path() / "NAND Store/MCU/Log/MotorTest.txt").string();

    LumLogHolder::createInstance();
    LumLogHolder::instance()->createLogs(2);
    LumLog* log = LumLogHolder::instance()->getLog(0);
    log->setFileName(L"NAND Store/MCU/Log/MotorTest.txt");
    log->setLogLevel(LUM_LOG_DEVINFO);
    // LogWatch keeps a byte offset into this file, which holds only while the file keeps growing.
    log->setFileSize(1 << 30);

    COstrand::SetDriverFactoryForTest(&kFactory);
    stack->initialiseResult = LumAPI::instance()->initialise();
    return stack;
}

} // namespace

MotorStack& motorStack() {
    static MotorStack* stack = bringUp();
    // The stack itself stays (the library's singletons point into it); its
    // files go when the process ends.
    static struct RootRemover {
        std::filesystem::path root;
        ~RootRemover() {
            // With an error_code a failed removal is ignored; an exception leaving this destructor
            // would terminate the process.
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        }
    } remover{stack->root.path()};
    return *stack;
}

RealClock::RealClock() {
    plat::setTimeScaleForTest(1);
}

// Sets the fixed test scale, not the one found at construction, so with nested objects the end of
// the inner one already brings back fast time.
RealClock::~RealClock() {
    plat::setTimeScaleForTest(kTimeScale);
}

LogWatch::LogWatch() : m_start(readFile(motorStack().logPath).size()) {}

std::string LogWatch::text() const {
    std::string all = readFile(motorStack().logPath);
    // A file no longer than at the start gives an empty string; substr would throw on a start past
    // the end.
    return all.size() > m_start ? all.substr(m_start) : std::string();
}

int LogWatch::count(const std::string& needle) const {
    const std::string all = text();
    int n = 0;
    // Resumes behind each hit, so overlaps are not counted: "aa" in "aaaa" gives 2.
    for (std::size_t at = all.find(needle); at != std::string::npos;
         at = all.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

void MotorTest::SetUp() {
    MotorStack& stack = motorStack();
    ASSERT_EQ(stack.initialiseResult, LUM_OK) << readFile(stack.logPath);
    // Comes before the placing, which it would otherwise undo. It keeps the counters, so
    // placeAtHome() has to set those as well as the axis.
    stack.board.resetModel();
    for (unsigned motor : {0u, 1u, 2u, 3u, 4u, 5u}) {
        placeAtHome(motor);
    }
    if (LumStepperMotorCtrl* ctrl = LumStepperMotorCtrl::instance()) {
        ctrl->setShakeFlag(false);
    }
}

void MotorTest::placeAtHome(unsigned motor) {
    MotorBoard& b = board();
    const unsigned ref = motor == 6 ? kPlateRef : motor == 7 ? kPumpRef : kLinearRef;
    // Linear axes have home at x = -1000. The offset is unsigned, so it is widened to a signed
    // 64-bit value before the minus; negated as it is, it would become a huge positive number.
    const std::int64_t homeX = motor == 6   ? kPlateHomeOffset
                               : motor == 7 ? 0
                                            : -std::int64_t(kLinearHomeOffset);
    b.setAxisX(motor, homeX);
    b.SetSMPosition(static_cast<unsigned char>(motor), ref);
    if (motor == 0) {
        b.SetQECounter(0, kLinearRef);
    } else if (motor == 6) {
        b.SetQECounter(1, kPlateRef);
    }
}

} // namespace lumtest
