/*
 * Serves motors, analog and digital channels and encoders by device number, using static tables
 * that map a number to slave, group and parameter and cache its values. Setters store into the
 * table, and many then let CLBRequestLayer send the value; getters ask the slave or return the
 * cache. Motor commands 4 and 5 and two digital outputs arm a wait: the interrupt thread reads
 * status words and signals the event on which SMWait or ODWait blocks. Arming numbers tie a word
 * to the command it can belong to, and m_busLock guards that waiting state. GetInstance has to
 * succeed before the bus is used.
 */
#include "CLocalBus.h"

#include "CLBRequestLayer.h"

#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/irq_line.h"
#include "plat/sync.h"
#include "plat/thread.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A function-local static is built on first use, so a factory can be set during static
// initialisation too. While it is empty, InitializeDevices opens the platform's own line.
CLocalBus::IrqLineFactory& irqLineFactory() {
    static CLocalBus::IrqLineFactory factory;
    return factory;
}

// Passes a formatted text to a message callback and the debug output; does
// nothing without a callback.
void message(LBMessageCallback callback, const char* format, ...) __attribute__((format(printf, 2, 3)));
void message(LBMessageCallback callback, const char* format, ...) {
    if (callback == nullptr) {
        return;
    }
    // Text beyond 255 characters is cut. The callback gets a pointer to this local buffer, so it
    // must copy what it wants to keep.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    callback(text);
    plat::debugPrint("%s\r\n", text);
}

// Appends text, bounded by room, keeping the buffer terminated.
void append(char* buffer, size_t room, const char* text) {
    size_t length = std::strlen(buffer);
    // No room for even one more character: the text is dropped without a sign, which is why
    // GetSlaveSWVersion checks the final length.
    if (length + 1 >= room) {
        return;
    }
    // One byte is kept for the terminator: with room 10 and 6 characters present, at most 10 - 1 -
    // 6 = 3 are added.
    size_t n = std::min(std::strlen(text), room - 1 - length);
    std::memcpy(buffer + length, text, n);
    buffer[length + n] = '\0';
}

// Whole words are compared, not single bits. 0xC111 counts as an end as well, so that the waiting
// call is released; SMWait then turns it into MCU_LB_OVERCURRENT.
bool isFirstMotorDone(uint16_t s) {
    return s == 0x6111 || s == 0x9411 || s == 0x6411 || s == 0xC111;
}
// These words differ from those of the first motor in the third hex digit, 0x6121 against 0x6111,
// which is how one slave's status tells its two motors apart.
bool isSecondMotorDone(uint16_t s) {
    return s == 0x6121 || s == 0x9421 || s == 0x6421;
}
// A mask, because the digit in bits 4 to 7 varies: 0x6351 & 0x6301 gives 0x6301 and matches, while
// 0x6111 gives 0x6101 and does not.
bool isOdDeviation(uint16_t s) {
    return (s & 0x6301) == 0x6301;
}
// 0x6111 is also a word of a first motor, so the callers must know which slave they have read
// before choosing between this test and the motor tests.
bool isOdDone(uint16_t s) {
    return s == 0x6111 || s == 0x6211 || isOdDeviation(s);
}

constexpr uint16_t kOverCurrent = 0xC111;

// The two limits are declared in different classes; changing one alone stops the build.
static_assert(CLocalBus::kRequestTimeLimitMs == CLBProtocolLayer::kRequestLimitMs);

} // namespace

// Set before start-up has finished, because CLBRequestLayer::GetInstance binds to it and fails
// while it is null.
CLocalBus* CLocalBus::m_pInstance = nullptr;
// Both callbacks are static, so messages can be directed before the bus object exists.
LBMessageCallback CLocalBus::m_pfnInfoMsgCallback = nullptr;
LBMessageCallback CLocalBus::m_pfnErrorMsgCallback = nullptr;
const char CLocalBus::m_DriverVersion[] = "Velmar Version: 2.3.0.1";
const char CLocalBus::m_SlaveSWVersion[] = "LocalBus Slave Version: ";

// The position in this table is the slave number shown in the logs and in the version text. A zero
// address makes InitializeSlaves fail.
SlaveStruct CLocalBus::m_SlaveStructs[kSlaves] = {{0x01}, {0x18}, {0x1C}, {0x1D}, {0x14}, {0x15}};

// The row is the motor number; the first two values are slave address and group. Motor 2, for
// example, is group 0x51 on slave 0x1C. A pair of address and group must occur once only, since
// MotorOf returns the first match.
StepperMotorStruct CLocalBus::m_StepperMotorStructs[kStepperMotors] = {
    {0x18, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0},
    {0x1C, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0},
    {0x1C, 0x51, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0},
    {0x1D, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0},
    {0x1D, 0x51, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0},
    {0x14, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0},
    {0x14, 0x51, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0},
    {0x15, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0},
};

// Slave address, group, parameter and cached counter; both encoders use parameter 0x00 of group
// 0x34 and differ by slave.
QuadratureEncoderStruct CLocalBus::m_QEncoderStructs[kQuadratureEncoders] = {{0x18, 0x34, 0x00, 0},
                                                                             {0x14, 0x34, 0x00, 0}};

// The input number is not the parameter number: input 0 is parameter 0x0C, input 1 is 0x00, and
// the sequence leaves out 0x10. Reordering rows renumbers the inputs for the callers.
AnalogInStruct CLocalBus::m_AnalogInStructs[kAnalogInputs] = {
    {0x01, 0x30, 0x0C, 0}, {0x01, 0x30, 0x00, 0}, {0x01, 0x30, 0x01, 0}, {0x01, 0x30, 0x02, 0},
    {0x01, 0x30, 0x03, 0}, {0x01, 0x30, 0x04, 0}, {0x01, 0x30, 0x05, 0}, {0x01, 0x30, 0x06, 0},
    {0x01, 0x30, 0x07, 0}, {0x01, 0x30, 0x08, 0}, {0x01, 0x30, 0x09, 0}, {0x01, 0x30, 0x0A, 0},
    {0x01, 0x30, 0x0B, 0}, {0x01, 0x30, 0x0D, 0}, {0x01, 0x30, 0x0E, 0}, {0x01, 0x30, 0x0F, 0},
    {0x01, 0x30, 0x11, 0}, {0x01, 0x30, 0x12, 0}, {0x01, 0x30, 0x13, 0},
};

// Outputs are spread over several slaves in no address order: output 2 is parameter 0x03 on slave
// 0x1C, output 3 the same parameter on slave 0x1D.
AnalogOutStruct CLocalBus::m_AnalogOutStructs[kAnalogOutputs] = {
    {0x1D, 0x31, 0x00, 0, 0}, {0x1D, 0x31, 0x01, 0, 0}, {0x1C, 0x31, 0x03, 0, 0}, {0x1D, 0x31, 0x03, 0, 0},
    {0x18, 0x31, 0x02, 0, 0}, {0x18, 0x31, 0x03, 0, 0}, {0x1D, 0x31, 0x02, 0, 0}, {0x18, 0x31, 0x06, 0, 0},
    {0x15, 0x31, 0x06, 0, 0}, {0x15, 0x31, 0x00, 0, 0}, {0x01, 0x31, 0x00, 0, 0}, {0x01, 0x31, 0x01, 0, 0},
    {0x01, 0x31, 0x02, 0, 0}, {0x01, 0x31, 0x03, 0, 0}, {0x15, 0x31, 0x01, 0, 0}, {0x01, 0x31, 0x08, 0, 0},
    {0x01, 0x31, 0x09, 0, 0}, {0x01, 0x31, 0x0A, 0, 0}, {0x01, 0x31, 0x0B, 0, 0},
};

DigitalInputStruct CLocalBus::m_DigitalInputStructs[kDigitalInputs] = {
    {0x18, 0x32, 0x00, 0, 0}, {0x15, 0x32, 0x00, 0, 0}, {0x18, 0x32, 0x03, 0, 0}, {0x1C, 0x32, 0x00, 0, 0},
    {0x1C, 0x32, 0x02, 0, 0}, {0x1C, 0x32, 0x03, 0, 0}, {0x1C, 0x32, 0x01, 0, 0}, {0x1D, 0x32, 0x00, 0, 0},
    {0x1D, 0x32, 0x01, 0, 0}, {0x14, 0x32, 0x00, 0, 0}, {0x14, 0x32, 0x01, 0, 0}, {0x18, 0x32, 0x01, 0, 0},
    {0x18, 0x32, 0x02, 0, 0}, {0x15, 0x32, 0x03, 0, 0},
};

// kOdReferenceOutput and kOdMeasureOutput are row numbers of this table, so moving rows would make
// SetDOActive arm the OD wait for other outputs.
DigitalOutputStruct CLocalBus::m_DigitalOutputStructs[kDigitalOutputs] = {
    {0x18, 0x33, 0x00, 0, 0}, {0x18, 0x33, 0x01, 0, 0}, {0x1C, 0x33, 0x00, 0, 0}, {0x1C, 0x33, 0x01, 0, 0},
    {0x1C, 0x33, 0x02, 0, 0}, {0x14, 0x33, 0x00, 0, 0}, {0x14, 0x33, 0x01, 0, 0}, {0x14, 0x33, 0x02, 0, 0},
    {0x14, 0x33, 0x03, 0, 0}, {0x01, 0x33, 0x00, 0, 0}, {0x01, 0x33, 0x01, 0, 0}, {0x1C, 0x33, 0x04, 0, 0},
};

// ---- life cycle ----

CLocalBus::CLocalBus() = default;

// The three steps depend on their order: the slaves are started through the request layer, and the
// device step reads their status. The first failure skips the rest.
CLocalBus* CLocalBus::GetInstance() {
    if (m_pInstance != nullptr) {
        return m_pInstance;
    }
    // Published before the steps below run, because the request layer looks up m_pInstance while
    // it is being created.
    m_pInstance = new CLocalBus();
    if (m_pInstance->InitializeLowerLayer() != MCU_OK || m_pInstance->InitializeSlaves() != MCU_OK ||
        m_pInstance->InitializeDevices() != MCU_OK) {
        // The destructor copes with any stage of start-up, since it tests the thread, the line and
        // the request layer before using them.
        delete m_pInstance; // clears m_pInstance
        return nullptr;
    }
    return m_pInstance;
}

// The thread goes first, because it uses the line, the events and the request layer that are
// released after it.
CLocalBus::~CLocalBus() {
    StopInterruptThread();
    if (m_irqLine && m_lineAttached) {
        m_irqLine->disable();
    }
    m_irqLine.reset();
    {
        // The tables are static and outlive this object, so their pointers to the events are
        // cleared before the events are freed.
        std::lock_guard<std::mutex> guard(m_busLock);
        for (unsigned i = 0; i < kStepperMotors; ++i) {
            m_StepperMotorStructs[i].completion = nullptr;
            m_StepperMotorStructs[i].waiting = 0;
        }
        m_odWaiting = 0;
    }
    for (auto& event : m_motorEvents) {
        event.reset();
    }
    m_odEvent.reset();
    if (m_pRequestLayer != nullptr) {
        CLBRequestLayer::DeleteInstance();
        m_pRequestLayer = nullptr;
    }
    if (m_pInstance == this) {
        m_pInstance = nullptr;
    }
}

// Takes effect when the next bus object is built, as the line is opened once in InitializeDevices.
// An empty factory brings back the platform's line.
void CLocalBus::SetIrqLineFactoryForTest(IrqLineFactory factory) {
    irqLineFactory() = std::move(factory);
}

// Relies on m_pInstance being set already; without it the request layer returns null and start-up
// ends with MCU_LB_INSTANCE.
MCU_RETVAL CLocalBus::InitializeLowerLayer() {
    m_pRequestLayer = CLBRequestLayer::GetInstance();
    return m_pRequestLayer != nullptr ? MCU_OK : MCU_LB_INSTANCE;
}

// An unset address in the table is treated as a set-up error and stops the loop; slaves before it
// have been sent their message by then.
MCU_RETVAL CLocalBus::InitializeSlaves() {
    for (const SlaveStruct& slave : m_SlaveStructs) {
        if (slave.slaveAddress == 0) {
            return MCU_LB_SLAVE_RANGE;
        }
        // Unnumbered, so nothing comes back to evaluate.
        (void)m_pRequestLayer->InitializeSlave(slave.slaveAddress);
    }
    // One pause after the last message serves all slaves together, instead of one pause per slave.
    plat::sleepMs(kSlaveStartMs);
    return MCU_OK;
}

// Builds the events, then clears old status words, then attaches the line, then starts the thread.
// The events have to come first, because completing a wait signals through them.
MCU_RETVAL CLocalBus::InitializeDevices() {
    for (unsigned i = 0; i < kStepperMotors; ++i) {
        m_motorEvents[i] = std::make_unique<plat::Event>(false, false);
    }
    {
        // Clears what an earlier bus object may have left in the static tables. The table holds
        // plain pointers; m_motorEvents stays the owner.
        std::lock_guard<std::mutex> guard(m_busLock);
        for (unsigned i = 0; i < kStepperMotors; ++i) {
            m_StepperMotorStructs[i].completion = m_motorEvents[i].get();
            m_StepperMotorStructs[i].waiting = 0;
            m_StepperMotorStructs[i].lastStatus = 0;
        }
        m_odWaiting = 0;
        m_odDeviation = 0;
    }
    m_odEvent = std::make_unique<plat::Event>(false, false);
    m_irqLine = irqLineFactory() ? irqLineFactory()() : plat::openIrqLine();
    if (!m_odEvent || !m_irqLine) {
        return MCU_LB_INSTANCE;
    }
    // Reads off status words from before this start while the line is not yet attached and no
    // device waits.
    ClearLocalBusStatus();
    if (!m_irqLine->attach()) {
        plat::debugWrite("LocalBus: cannot attach the interrupt line\r\n");
        return MCU_LB_INSTANCE;
    }
    // Remembered so that the destructor disables the line only if it was attached.
    m_lineAttached = true;
    // Set before the thread runs, because LBEventHandler tests it on entry to its loop and would
    // end at once.
    m_running = 1;
    m_thread = plat::Thread::create([this] { LBEventHandler(); });
    // Failure to create, to resume and to start are treated alike: the flag is taken back and
    // GetInstance then deletes the object.
    if (!m_thread || m_thread->resume() < 0 || m_thread->startFailed()) {
        m_running = 0;
        m_thread.reset();
        return MCU_LB_INSTANCE;
    }
    // Best effort on this platform; a refused priority is not a failure.
    m_thread->setPriority(kInterruptThreadPriority);
    // The bus object lives until the process ends; its thread must not run
    // on while the process's static objects are destroyed.
    static const bool stopAtExit = [] {
        // Registered once per process through the static, however often the bus object is rebuilt.
        // The handler looks at m_pInstance when it runs, so it stops the thread of whichever
        // object exists then.
        std::atexit([] {
            if (m_pInstance != nullptr) {
                m_pInstance->StopInterruptThread();
            }
        });
        return true;
    }();
    (void)stopAtExit;
    return MCU_OK;
}

// Does nothing without a thread, so the destructor may call it after the exit handler has. It
// waits for the thread's end and therefore must not be called from that thread.
void CLocalBus::StopInterruptThread() {
    if (!m_thread) {
        return;
    }
    {
        // Changed under m_stopMutex so that the thread cannot test the flag, find it still set and
        // then miss the notification before it starts to wait.
        std::lock_guard<std::mutex> guard(m_stopMutex);
        m_running = 0;
    }
    // The thread may be in its pause after a failed wait or blocked on the line: the notification
    // ends the first, the wake below the second.
    m_stopCv.notify_all();
    m_irqLine->wake();
    m_thread->waitEnd(plat::kInfinite);
    m_thread.reset();
}

// ---- interrupt service thread ----

void CLocalBus::LBEventHandler() {
    m_irqLine->acknowledge();
    while (m_running) {
        plat::IrqWait result = m_irqLine->wait(plat::IrqLine::kInfinite);
        // The flag is tested again because StopInterruptThread clears it before waking the line; a
        // wait ended that way must not start status reads.
        if (result == plat::IrqWait::Signalled && m_running) {
            plat::debugWrite("Local Bus interrupt event received\r\n");
            CheckStatus();
            // Acknowledged after CheckStatus has read the status words, not before.
            m_irqLine->acknowledge();
        } else if (result == plat::IrqWait::TimedOut) {
            // A wait without time-out that ends unsignalled has failed: back
            // off instead of spinning, but stay ready to stop.
            std::unique_lock<std::mutex> lock(m_stopMutex);
            // With the predicate, a stop that came before this point ends the pause at once
            // instead of after kFailedWaitPauseMs.
            m_stopCv.wait_for(lock, std::chrono::milliseconds(kFailedWaitPauseMs),
                              [this] { return m_running == 0; });
        }
    }
    m_irqLine->disable();
}

// The result serves as a number in log texts, so the fallback of 0 for an unknown address has no
// effect on the bus.
int CLocalBus::SlaveIndex(unsigned motor) {
    for (int i = 0; i < kSlaves; ++i) {
        if (m_SlaveStructs[i].slaveAddress == m_StepperMotorStructs[motor].slaveAddress) {
            return i;
        }
    }
    return 0;
}

// Returns -1 if the slave has no motor in that group: slave 0x18 has group 0x50 in the table but
// not 0x51. Complete accepts the -1 and refuses it.
int CLocalBus::MotorOf(uint8_t slave, uint8_t group) {
    for (unsigned i = 0; i < kStepperMotors; ++i) {
        if (m_StepperMotorStructs[i].slaveAddress == slave && m_StepperMotorStructs[i].groupID == group) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Notes the numbers of the armings already sent, from m_sent and m_odSent, not the newest ones in
// m_armings. Both motors of the slave are covered because one status word may speak for either.
CLocalBus::Armings CLocalBus::TakeArmings(uint8_t slave) {
    Armings a;
    a.first = MotorOf(slave, CLBRequestLayer::kGroupFirstMotor);
    a.second = MotorOf(slave, CLBRequestLayer::kGroupSecondMotor);
    a.firstArming = a.first >= 0 ? m_sent[a.first].load() : 0;
    a.secondArming = a.second >= 0 ? m_sent[a.second].load() : 0;
    a.odArming = m_odSent.load();
    return a;
}

// The callback fills armings while the request is under way, so callers may rely on them only
// after MCU_OK.
MCU_RETVAL CLocalBus::ReadStatus(uint8_t address, uint16_t& status, Armings& armings) {
    // Taken in the read's turn on the line: a command sent before it counts
    // (its move may have ended already), one armed but not yet sent does not.
    return m_pRequestLayer->GetSlaveStatus(address, status, [&] { armings = TakeArmings(address); });
}

// Ends the wait of one motor and returns true only if the word really belonged to it, so the
// callers can treat false as a word that released nobody.
bool CLocalBus::Complete(int motor, uint16_t status, uint32_t arming) {
    if (motor < 0) {
        return false;
    }
    // Signalled under the lock: arming resets the event under it too, so a
    // signal can never land after the next arming of the same motor.
    std::lock_guard<std::mutex> guard(m_busLock);
    StepperMotorStruct& m = m_StepperMotorStructs[motor];
    // A word read under arming 3 is dropped once the motor has been armed again as 4, since 3 no
    // longer equals m_armings.
    if (m.waiting != 1 || m_armings[motor] != arming) {
        return false; // read for an arming that has ended since
    }
    // Kept for SMWait, which needs it to tell an overcurrent from a normal end after the event has
    // fired.
    m.lastStatus = status;
    m.waiting = 0;
    if (m.completion != nullptr) {
        m.completion->signal();
    }
    return true;
}

// Counterpart of Complete for the OD module, with a single wait shared by both arming outputs.
bool CLocalBus::CompleteOd(uint16_t status, uint32_t arming) {
    std::lock_guard<std::mutex> guard(m_busLock);
    if (m_odWaiting != 1 || m_odArming != arming) {
        return false;
    }
    m_odWaiting = 0;
    // The third hex digit is the deviation handed to ODWait: 0x6351 >> 4 is 0x635, and its lowest
    // four bits give 5. A plain end such as 0x6211 stores 0.
    m_odDeviation = isOdDeviation(status) ? static_cast<int8_t>((status >> 4) & 0xF) : 0;
    m_odEvent->signal();
    return true;
}

// Looks for the device behind an interrupt: first the slaves of waiting motors, until one wait is
// completed, then the OD module, and if neither matches it reads off the pending words of all
// slaves.
void CLocalBus::CheckStatus() {
    bool found = false;
    for (unsigned i = 0; i < kStepperMotors && !found; ++i) {
        uint32_t waiting = 0;
        {
            // Held just for this look. Complete takes the same non-recursive lock itself, and an
            // arming should not have to wait for a bus exchange.
            std::lock_guard<std::mutex> guard(m_busLock);
            waiting = m_StepperMotorStructs[i].waiting;
        }
        if (waiting != 1) {
            continue;
        }
        const StepperMotorStruct& motor = m_StepperMotorStructs[i];
        plat::debugPrint("LB IST: Sending status check to %d\r\n", static_cast<int>(i));
        Armings armings;
        uint16_t status = 0;
        // The word belongs to the slave, not to motor i alone: asking on behalf of motor 1 (slave
        // 0x1C, group 0x50) may bring 0x6121, which completes motor 2 on the same slave.
        MCU_RETVAL result = ReadStatus(motor.slaveAddress, status, armings);
        if (result != MCU_OK) {
            // Logged; the line stays enabled so that later completions and
            // bus faults still reach their waits.
            plat::debugPrint("LB IST: Local Bus Error %d\r\n", static_cast<int>(result));
            message(m_pfnErrorMsgCallback, "LocalBus: status read of slave 0x%02x failed: %d",
                    motor.slaveAddress, static_cast<int>(result));
            continue;
        }
        // Complete is reached only for a finishing word and may still refuse it as outdated; the
        // loop then goes on to the next waiting motor.
        if (isFirstMotorDone(status) && Complete(armings.first, status, armings.firstArming)) {
            plat::debugPrint(
                "LB IST: %d MTR1 finished. Status %x, Setting event %x\r\n", static_cast<int>(i), status,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_StepperMotorStructs[armings.first].completion)));
            found = true;
        } else if (isSecondMotorDone(status) && Complete(armings.second, status, armings.secondArming)) {
            plat::debugPrint(
                "LB IST: %d MTR2 finished. Status %x, Setting event %x\r\n", static_cast<int>(i), status,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_StepperMotorStructs[armings.second].completion)));
            found = true;
        } else {
            plat::debugPrint("Slave with motor %d reported status 0x%x\r\n", static_cast<int>(i), status);
        }
    }
    if (!found) {
        uint32_t odWaiting = 0;
        {
            std::lock_guard<std::mutex> guard(m_busLock);
            odWaiting = m_odWaiting;
        }
        // The module is read only if its wait is armed and no motor has been completed. If the
        // read fails or the word does not fit, found stays false and the clearing below runs.
        Armings armings;
        uint16_t status = 0;
        if (odWaiting == 1 && ReadStatus(kOdSlave, status, armings) == MCU_OK && isOdDone(status) &&
            CompleteOd(status, armings.odArming)) {
            plat::debugPrint("LB IST: OD Status %x\r\n", status);
            found = true;
        }
    }
    if (!found) {
        plat::debugWrite("LB Unexptected interrupt!!!");
        // Also reached when the status reads themselves failed, since found then stays false.
        ClearLocalBusStatus();
    }
}

// Reads one slave until its status is 0, delivering completions on the way. The index appears only
// in the log text, where a negative one stands for the OD module.
MCU_RETVAL CLocalBus::TakePendingWords(uint8_t address, int index) {
    // A slave whose status never reads 0 must not hold up start-up or the
    // interrupt thread: each slave is read a bounded number of times.
    for (int reads = 0;; ++reads) {
        if (reads == kMaxClearReads) {
            plat::debugPrint("LB ClearLBStatus: slave 0x%02x still reports a status after %d reads\r\n", address,
                             kMaxClearReads);
            message(m_pfnErrorMsgCallback, "LocalBus: slave 0x%02x still reports a status after %d reads", address,
                    kMaxClearReads);
            // Giving up counts as success, so a slave that keeps reporting cannot block a new
            // motor command or the start-up. A failed read, in contrast, is passed on to the
            // caller.
            return MCU_OK;
        }
        Armings armings;
        uint16_t status = 0;
        MCU_RETVAL result = ReadStatus(address, status, armings);
        if (result != MCU_OK) {
            return result;
        }
        if (index >= 0) {
            plat::debugPrint("LB ClearLBStatus: Got status %x from slave %d\r\n", status, index);
        } else {
            plat::debugPrint("LB ClearLBStatus: Got status %x from OD module \r\n", status);
        }
        // Zero means that nothing more is pending, which is the normal way out of the loop.
        if (status == 0) {
            return MCU_OK;
        }
        // A completion of a device that waits for it is delivered, not lost.
        const bool delivered = address == kOdSlave
                                   ? isOdDone(status) && CompleteOd(status, armings.odArming)
                                   : (isFirstMotorDone(status) && Complete(armings.first, status, armings.firstArming)) ||
                                         (isSecondMotorDone(status) &&
                                          Complete(armings.second, status, armings.secondArming));
        if (delivered) {
            plat::debugPrint("LB ClearLBStatus: status %x of slave 0x%02x completes its wait\r\n", status, address);
        }
    }
}

// Results are ignored on purpose of the loop: a slave that does not answer must not keep the
// others from being read.
void CLocalBus::ClearLocalBusStatus() {
    for (int i = 0; i < kSlaves; ++i) {
        (void)TakePendingWords(m_SlaveStructs[i].slaveAddress, i);
    }
    (void)TakePendingWords(kOdSlave, -1);
}

// ---- waits ----

MCU_RETVAL CLocalBus::SMWait(unsigned char motor, std::uint32_t timeoutMs) {
    // Meant to follow a SetSMCommand with code 4 or 5, since a motor's event is signalled only
    // while its wait is armed.
    if (motor >= kStepperMotors) {
        return MCU_LB_DEVICE_RANGE;
    }
    plat::Event* event = m_motorEvents[motor].get();
    plat::debugPrint("LB SMWait: Motor %d Waiting on event %x\r\n", motor,
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(event)));
    // After a failed wait, words of this move may still come: the next
    // arming takes the slave's pending words first.
    if (event->wait(timeoutMs) != plat::kWaitObject0) {
        // Disarming lets the next start pass the busy test, and m_settle makes that start read off
        // late words first.
        std::lock_guard<std::mutex> guard(m_busLock);
        m_StepperMotorStructs[motor].waiting = 0;
        m_settle[motor] = true;
        return MCU_LB_WAIT_TIMEOUT;
    }
    std::lock_guard<std::mutex> guard(m_busLock);
    // An overcurrent ends the wait like a finished move, so the stored word decides. The next
    // start settles the slave's status here too.
    if (m_StepperMotorStructs[motor].lastStatus == kOverCurrent) {
        m_settle[motor] = true;
        return MCU_LB_OVERCURRENT;
    }
    return MCU_OK;
}

MCU_RETVAL CLocalBus::ODWait(std::uint32_t timeoutMs, char& status) {
    plat::debugPrint("LB ODWait: Waiting on event %x\r\n",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_odEvent.get())));
    if (m_odEvent->wait(timeoutMs) != plat::kWaitObject0) {
        // Sets a defined status for the caller and marks the module so that SetDOActive reads off
        // late words before the next arming.
        std::lock_guard<std::mutex> guard(m_busLock);
        status = 0;
        m_odDeviation = 0;
        m_odSettle = true;
        return MCU_LB_WAIT_TIMEOUT;
    }
    std::lock_guard<std::mutex> guard(m_busLock);
    // The digit stored by CompleteOd is returned in status along with the error code: a word of
    // 0x6351 gives status 5.
    if (m_odDeviation != 0) {
        status = static_cast<char>(m_odDeviation);
        return MCU_LB_OD_CALIB_DEVIATION;
    }
    status = 0;
    return MCU_OK;
}

// ---- stepper motors ----

MCU_RETVAL CLocalBus::SetSMCommand(unsigned char motor, unsigned char command) {
    // Sent before the range test, so that refused device numbers show up in the messages as well.
    message(m_pfnInfoMsgCallback, "LocalBus: SetCommand: DeviceID = %u Value = %u", motor, command);
    if (motor >= kStepperMotors) {
        return MCU_LB_DEVICE_RANGE;
    }
    // Only these two codes are followed by a wait. Other codes skip the busy test and can
    // therefore reach a motor whose move is still being waited for.
    const bool arms = command == 4 || command == 5;
    uint32_t arming = 0;
    if (arms) {
        bool settle = false;
        {
            // The lock is released before the status reads below, because TakePendingWords may
            // call Complete, which locks it again.
            std::lock_guard<std::mutex> guard(m_busLock);
            if (m_StepperMotorStructs[motor].waiting == 1) {
                return MCU_LB_MOTOR_BUSY;
            }
            settle = m_settle[motor];
        }
        if (settle) {
            // If this read fails, m_settle stays set and the next attempt tries again; nothing has
            // been armed yet.
            MCU_RETVAL result = TakePendingWords(m_StepperMotorStructs[motor].slaveAddress, SlaveIndex(motor));
            if (result != MCU_OK) {
                return result;
            }
        }
        // Arming is one step under the lock and comes before the command is sent, because the
        // interrupt thread may see the move end before the request below returns.
        std::lock_guard<std::mutex> guard(m_busLock);
        StepperMotorStruct& m = m_StepperMotorStructs[motor];
        m_settle[motor] = false;
        m.waiting = 1;
        m.lastStatus = 0;
        // The new number makes Complete refuse words that were read for an earlier move of this
        // motor.
        arming = ++m_armings[motor];
        // Drops a signal that nobody collected, which would otherwise end the next SMWait at once.
        m_motorEvents[motor]->reset();
    }
    m_StepperMotorStructs[motor].command = command;
    // The callback copies the arming number into m_sent when the command gets its turn on the
    // line. A status read that had its turn earlier still carries the old number and cannot end
    // this wait.
    MCU_RETVAL result =
        arms ? m_pRequestLayer->SetSMCommand(motor, [this, motor, arming] { m_sent[motor].store(arming); })
             : m_pRequestLayer->SetSMCommand(motor);
    if (arms && result != MCU_OK) {
        // Nobody waits after a failed start: disarm, or every later move of
        // this motor would be refused as busy.
        std::lock_guard<std::mutex> guard(m_busLock);
        m_StepperMotorStructs[motor].waiting = 0;
    }
    return result;
}

// Returns from the method that uses it, so it stands before the first table access. The device
// number is unsigned, hence the single upper bound; the closing semicolon comes from the place of
// use.
#define LB_CHECK_MOTOR(motor)                                                                                \
    if ((motor) >= kStepperMotors)                                                                           \
    return MCU_LB_DEVICE_RANGE

// As above, but also reports the number to the error callback; the text must contain exactly one
// %d for it.
#define LB_CHECK_MOTOR_TEXT(motor, text)                                                                     \
    if ((motor) >= kStepperMotors) {                                                                         \
        message(m_pfnErrorMsgCallback, text, static_cast<int>(motor));                                       \
        return MCU_LB_DEVICE_RANGE;                                                                          \
    }

// Returns the code last stored for sending, even if its request then failed. A start refused as
// busy does not change it.
MCU_RETVAL CLocalBus::GetSMCommand(unsigned char motor, unsigned char* command) {
    LB_CHECK_MOTOR(motor);
    *command = m_StepperMotorStructs[motor].command;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::GetSMDirection(unsigned char motor, unsigned char* direction) {
    LB_CHECK_MOTOR(motor);
    *direction = m_StepperMotorStructs[motor].direction;
    return MCU_OK;
}

// Stored only. The value reaches the slave with the next command 4, 6 or 7, so it has to be set
// before SetSMCommand.
MCU_RETVAL CLocalBus::SetSMDirection(unsigned char motor, unsigned char direction) {
    LB_CHECK_MOTOR(motor);
    m_StepperMotorStructs[motor].direction = direction;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::GetSMNumberOfSteps(unsigned char motor, std::uint32_t* steps) {
    LB_CHECK_MOTOR(motor);
    *steps = m_StepperMotorStructs[motor].numberOfSteps;
    return MCU_OK;
}

// Takes effect with the next command from 4 to 7; a move already started keeps the count it was
// sent with.
MCU_RETVAL CLocalBus::SetSMNumberOfSteps(unsigned char motor, std::uint32_t steps) {
    LB_CHECK_MOTOR(motor);
    m_StepperMotorStructs[motor].numberOfSteps = steps;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::GetSMSpeed(unsigned char motor, std::uint32_t* speed) {
    LB_CHECK_MOTOR(motor);
    *speed = m_StepperMotorStructs[motor].speed;
    return MCU_OK;
}

// The full 32 bits are cached and returned by GetSMSpeed, while the command carries the low 16:
// 70000 is sent as 4464.
MCU_RETVAL CLocalBus::SetSMSpeed(unsigned char motor, std::uint32_t speed) {
    LB_CHECK_MOTOR(motor);
    m_StepperMotorStructs[motor].speed = speed;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::GetSMRamp(unsigned char motor, unsigned short* ramp) {
    LB_CHECK_MOTOR(motor);
    *ramp = m_StepperMotorStructs[motor].ramp;
    return MCU_OK;
}

// Like the speed, this waits in the table for the next command from 4 to 7.
MCU_RETVAL CLocalBus::SetSMRamp(unsigned char motor, unsigned short ramp) {
    LB_CHECK_MOTOR(motor);
    m_StepperMotorStructs[motor].ramp = ramp;
    return MCU_OK;
}

// Answers from the table without bus traffic: the value last set by SetSMHoldCurrent, or 0 if
// there was none.
MCU_RETVAL CLocalBus::GetSMHoldCurrent(unsigned char motor, unsigned short* current) {
    LB_CHECK_MOTOR(motor);
    *current = m_StepperMotorStructs[motor].holdCurrent;
    return MCU_OK;
}

// Unlike speed and ramp, the currents are sent at once. The table is changed first because the
// request layer reads the value from there, so it keeps the new value even if the request fails.
MCU_RETVAL CLocalBus::SetSMHoldCurrent(unsigned char motor, unsigned short current) {
    LB_CHECK_MOTOR(motor);
    m_StepperMotorStructs[motor].holdCurrent = current;
    return m_pRequestLayer->SetSMHoldCurrent(motor);
}

MCU_RETVAL CLocalBus::GetSMDriveCurrent(unsigned char motor, unsigned short* current) {
    LB_CHECK_MOTOR(motor);
    *current = m_StepperMotorStructs[motor].driveCurrent;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::SetSMDriveCurrent(unsigned char motor, unsigned short current) {
    LB_CHECK_MOTOR(motor);
    m_StepperMotorStructs[motor].driveCurrent = current;
    return m_pRequestLayer->SetSMDriveCurrent(motor);
}

MCU_RETVAL CLocalBus::GetSMAccelerationCurrent(unsigned char motor, unsigned short* current) {
    LB_CHECK_MOTOR(motor);
    *current = m_StepperMotorStructs[motor].accelerationCurrent;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::SetSMAccelerationCurrent(unsigned char motor, unsigned short current) {
    LB_CHECK_MOTOR(motor);
    m_StepperMotorStructs[motor].accelerationCurrent = current;
    return m_pRequestLayer->SetSMAccelerationCurrent(motor);
}

MCU_RETVAL CLocalBus::GetSMDecelerationCurrent(unsigned char motor, unsigned short* current) {
    LB_CHECK_MOTOR(motor);
    *current = m_StepperMotorStructs[motor].decelerationCurrent;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::SetSMDecelerationCurrent(unsigned char motor, unsigned short current) {
    LB_CHECK_MOTOR(motor);
    m_StepperMotorStructs[motor].decelerationCurrent = current;
    return m_pRequestLayer->SetSMDecelerationCurrent(motor);
}

// Asks the slave on each call. On failure *position stays untouched, so the caller has to look at
// the result first.
MCU_RETVAL CLocalBus::GetSMReferencePosition(unsigned char motor, std::uint32_t* position) {
    LB_CHECK_MOTOR(motor);
    MCU_RETVAL result = m_pRequestLayer->GetSMReferencePosition(motor);
    if (result == MCU_OK) {
        *position = m_StepperMotorStructs[motor].referencePosition;
    }
    return result;
}

// Changes the table alone; the next successful GetSMReferencePosition replaces it with the slave's
// value. The setters for maximum and minimum position work the same way.
MCU_RETVAL CLocalBus::SetSMReferencePosition(unsigned char motor, std::uint32_t position) {
    LB_CHECK_MOTOR(motor);
    m_StepperMotorStructs[motor].referencePosition = position;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::GetSMMaxPosition(unsigned char motor, std::uint32_t* position) {
    LB_CHECK_MOTOR(motor);
    MCU_RETVAL result = m_pRequestLayer->GetSMMaxPosition(motor);
    if (result == MCU_OK) {
        *position = m_StepperMotorStructs[motor].maxPosition;
    }
    return result;
}

MCU_RETVAL CLocalBus::SetSMMaxPosition(unsigned char motor, std::uint32_t position) {
    LB_CHECK_MOTOR(motor);
    m_StepperMotorStructs[motor].maxPosition = position;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::GetSMMinPosition(unsigned char motor, std::uint32_t* position) {
    LB_CHECK_MOTOR(motor);
    MCU_RETVAL result = m_pRequestLayer->GetSMMinPosition(motor);
    if (result == MCU_OK) {
        *position = m_StepperMotorStructs[motor].minPosition;
    }
    return result;
}

MCU_RETVAL CLocalBus::SetSMMinPosition(unsigned char motor, std::uint32_t position) {
    LB_CHECK_MOTOR(motor);
    m_StepperMotorStructs[motor].minPosition = position;
    return MCU_OK;
}

// Stored first, then sent as one byte; the matching getter returns this stored byte without asking
// the slave.
MCU_RETVAL CLocalBus::SetSMRefSetup(unsigned char motor, unsigned char setup) {
    LB_CHECK_MOTOR_TEXT(motor, "LocalBus: SetSMRefSetup: DeviceID %d Out of Range");
    m_StepperMotorStructs[motor].refSetup = setup;
    return m_pRequestLayer->SetSMRefSetup(motor);
}

MCU_RETVAL CLocalBus::GetSMRefSetup(unsigned char motor, unsigned char* setup) {
    LB_CHECK_MOTOR_TEXT(motor, "LocalBus: GetSMRefSetup: DeviceID %d Out of Range");
    *setup = m_StepperMotorStructs[motor].refSetup;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::SetSMMinSetup(unsigned char motor, unsigned char setup) {
    LB_CHECK_MOTOR_TEXT(motor, "LocalBus: SetSMMinSetup: DeviceID %d Out of Range");
    m_StepperMotorStructs[motor].minSetup = setup;
    return m_pRequestLayer->SetSMMinSetup(motor);
}

MCU_RETVAL CLocalBus::GetSMMinSetup(unsigned char motor, unsigned char* setup) {
    LB_CHECK_MOTOR_TEXT(motor, "LocalBus: GetSMMinSetup: DeviceID %d Out of Range");
    *setup = m_StepperMotorStructs[motor].minSetup;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::SetSMMaxSetup(unsigned char motor, unsigned char setup) {
    LB_CHECK_MOTOR_TEXT(motor, "LocalBus: SetSMMaxSetup: DeviceID %d Out of Range");
    m_StepperMotorStructs[motor].maxSetup = setup;
    return m_pRequestLayer->SetSMMaxSetup(motor);
}

MCU_RETVAL CLocalBus::GetSMMaxSetup(unsigned char motor, unsigned char* setup) {
    LB_CHECK_MOTOR_TEXT(motor, "LocalBus: GetSMMaxSetup: DeviceID %d Out of Range");
    *setup = m_StepperMotorStructs[motor].maxSetup;
    return MCU_OK;
}

// Reads the state from the slave, in contrast to the set-up getters above, and refreshes the table
// on the way.
MCU_RETVAL CLocalBus::GetSMState(unsigned char motor, unsigned char* state) {
    LB_CHECK_MOTOR_TEXT(motor, "LocalBus: GetSMState: DeviceID %d Out of Range");
    MCU_RETVAL result = m_pRequestLayer->GetSMState(motor);
    if (result == MCU_OK) {
        *state = m_StepperMotorStructs[motor].state;
    }
    return result;
}

// Overwrites the cached state only; nothing is sent, and the next successful GetSMState replaces
// it.
MCU_RETVAL CLocalBus::SetSMState(unsigned char motor, unsigned char state) {
    LB_CHECK_MOTOR_TEXT(motor, "LocalBus: SetSMState: DeviceID %d Out of Range");
    m_StepperMotorStructs[motor].state = state;
    return MCU_OK;
}

// Costs one bus exchange and refreshes the cached position that GetSMStructPosition returns.
MCU_RETVAL CLocalBus::GetSMPosition(unsigned char motor, std::uint32_t* position) {
    LB_CHECK_MOTOR_TEXT(motor, "LocalBus: GetSMPosition: DeviceID %d Out of Range");
    MCU_RETVAL result = m_pRequestLayer->GetSMPosition(motor);
    if (result == MCU_OK) {
        *position = m_StepperMotorStructs[motor].position;
    }
    return result;
}

// Sends the position to the slave as a four-byte value; SetSMStructPosition is the variant that
// leaves the slave alone.
MCU_RETVAL CLocalBus::SetSMPosition(unsigned char motor, std::uint32_t position) {
    LB_CHECK_MOTOR_TEXT(motor, "LocalBus: SetSMPosition: DeviceID %d Out of Range");
    m_StepperMotorStructs[motor].position = position;
    return m_pRequestLayer->SetSMPosition(motor);
}

// Returns the position of the last read or set without bus traffic, so it does not follow a moving
// motor by itself.
MCU_RETVAL CLocalBus::GetSMStructPosition(unsigned char motor, std::uint32_t* position) {
    LB_CHECK_MOTOR_TEXT(motor, "LocalBus: GetSMStructPosition: DeviceID %d Out of Range");
    *position = m_StepperMotorStructs[motor].position;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::SetSMStructPosition(unsigned char motor, std::uint32_t position) {
    LB_CHECK_MOTOR_TEXT(motor, "LocalBus: SetSMPosition: DeviceID %d Out of Range");
    m_StepperMotorStructs[motor].position = position;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::GetSMGroupID(unsigned char motor, unsigned char* group) {
    LB_CHECK_MOTOR(motor);
    *group = m_StepperMotorStructs[motor].groupID;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::GetSMLBAddress(unsigned char motor, unsigned char* address) {
    LB_CHECK_MOTOR(motor);
    *address = m_StepperMotorStructs[motor].slaveAddress;
    return MCU_OK;
}

#undef LB_CHECK_MOTOR
#undef LB_CHECK_MOTOR_TEXT

// ---- analog inputs and outputs ----

MCU_RETVAL CLocalBus::SetAIValue(unsigned char input, unsigned short value) {
    if (input >= kAnalogInputs) {
        return MCU_LB_DEVICE_RANGE;
    }
    // Lasts until the next successful GetAIValue, which reads the slave and overwrites it.
    m_AnalogInStructs[input].value = value;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::GetAIValue(unsigned char input, unsigned short* value) {
    if (input >= kAnalogInputs) {
        return MCU_LB_DEVICE_RANGE;
    }
    MCU_RETVAL result = m_pRequestLayer->GetAIValue(input);
    if (result == MCU_OK) {
        *value = m_AnalogInStructs[input].value;
    }
    return result;
}

// Returns the value last stored by SetAOValue or SetAORefSetUp; the slave is not asked.
MCU_RETVAL CLocalBus::GetAOValue(unsigned char output, unsigned short* value) {
    if (output >= kAnalogOutputs) {
        return MCU_LB_DEVICE_RANGE;
    }
    *value = m_AnalogOutStructs[output].value;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::SetAOValue(unsigned char output, unsigned short value) {
    if (output >= kAnalogOutputs) {
        return MCU_LB_DEVICE_RANGE;
    }
    m_AnalogOutStructs[output].value = value;
    return m_pRequestLayer->SetAOValue(output);
}

// Writes the value to parameter setupIndex of the output's group. With output 0 and index 0x10, it
// goes to parameter 0x10 of group 0x31 on slave 0x1D, not to the output's own parameter 0x00.
MCU_RETVAL CLocalBus::SetAORefSetUp(unsigned char output, unsigned short value, unsigned char setupIndex) {
    if (output >= kAnalogOutputs) {
        return MCU_LB_DEVICE_RANGE;
    }
    m_AnalogOutStructs[output].value = value;
    m_AnalogOutStructs[output].refSetup = setupIndex;
    return m_pRequestLayer->SetAORefSetUp(output, setupIndex);
}

// ---- digital inputs and outputs ----

MCU_RETVAL CLocalBus::GetDIActive(unsigned char input, unsigned char* active) {
    if (input >= kDigitalInputs) {
        return MCU_LB_DEVICE_RANGE;
    }
    // The slave's byte is passed on as it came; the defineActive setting of the input is not
    // applied to it.
    MCU_RETVAL result = m_pRequestLayer->GetDIActive(input);
    if (result == MCU_OK) {
        *active = m_DigitalInputStructs[input].active;
    }
    return result;
}

MCU_RETVAL CLocalBus::SetDIActive(unsigned char input, unsigned char active) {
    if (input >= kDigitalInputs) {
        return MCU_LB_DEVICE_RANGE;
    }
    m_DigitalInputStructs[input].active = active;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::GetDIDefineActive(unsigned char input, unsigned char* defineActive) {
    if (input >= kDigitalInputs) {
        return MCU_LB_DEVICE_RANGE;
    }
    *defineActive = m_DigitalInputStructs[input].defineActive;
    return MCU_OK;
}

// Kept in the table for the callers to read back; it is neither sent nor used by GetDIActive.
MCU_RETVAL CLocalBus::SetDIDefineActive(unsigned char input, unsigned char defineActive) {
    if (input >= kDigitalInputs) {
        return MCU_LB_DEVICE_RANGE;
    }
    m_DigitalInputStructs[input].defineActive = defineActive;
    return MCU_OK;
}

// Returns the value last requested through SetDOActive, not one read from the slave.
MCU_RETVAL CLocalBus::GetDOActive(unsigned char output, unsigned char* active) {
    if (output >= kDigitalOutputs) {
        return MCU_LB_DEVICE_RANGE;
    }
    *active = m_DigitalOutputStructs[output].active;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::SetDOActive(unsigned char output, unsigned char active) {
    if (output >= kDigitalOutputs) {
        return MCU_LB_DEVICE_RANGE;
    }
    // Setting either output, to whatever value, starts a new OD wait. SetDOActive therefore has to
    // come before the ODWait that belongs to it.
    const bool arms = output == kOdReferenceOutput || output == kOdMeasureOutput;
    uint32_t arming = 0;
    if (arms) {
        bool settle = false;
        {
            std::lock_guard<std::mutex> guard(m_busLock);
            settle = m_odSettle;
        }
        // After a failed wait the module's pending words go first.
        if (settle) {
            MCU_RETVAL result = TakePendingWords(kOdSlave, -1);
            if (result != MCU_OK) {
                return result;
            }
        }
        // Armed before sending, as for the motors. There is no busy test here: a second arming
        // replaces the first, and words read under the older number are refused by CompleteOd.
        std::lock_guard<std::mutex> guard(m_busLock);
        m_odSettle = false;
        m_odWaiting = 1;
        arming = ++m_odArming;
        m_odEvent->reset();
    }
    m_DigitalOutputStructs[output].active = active;
    // m_odSent takes the number over when the request gets its turn, so a status read before that
    // cannot complete this wait.
    return arms ? m_pRequestLayer->SetDOActive(output, [this, arming] { m_odSent.store(arming); })
                : m_pRequestLayer->SetDOActive(output);
}

MCU_RETVAL CLocalBus::GetDODefineActive(unsigned char output, unsigned char* defineActive) {
    if (output >= kDigitalOutputs) {
        return MCU_LB_DEVICE_RANGE;
    }
    *defineActive = m_DigitalOutputStructs[output].defineActive;
    return MCU_OK;
}

// Stored for GetDODefineActive only; SetDOActive sends its value without looking at it.
MCU_RETVAL CLocalBus::SetDODefineActive(unsigned char output, unsigned char defineActive) {
    if (output >= kDigitalOutputs) {
        return MCU_LB_DEVICE_RANGE;
    }
    m_DigitalOutputStructs[output].defineActive = defineActive;
    return MCU_OK;
}

// ---- encoders ----

MCU_RETVAL CLocalBus::GetQECounter(unsigned char encoder, std::uint32_t* counter) {
    if (encoder >= kQuadratureEncoders) {
        return MCU_LB_DEVICE_RANGE;
    }
    // On success the table is refreshed as well, so GetQEStructCounter returns the same count
    // until the next read or set.
    MCU_RETVAL result = m_pRequestLayer->GetQECounter(encoder);
    if (result == MCU_OK) {
        *counter = m_QEncoderStructs[encoder].counter;
    }
    return result;
}

// Sets the count in the table and in the slave; SetQEStructCounter changes the table alone.
MCU_RETVAL CLocalBus::SetQECounter(unsigned char encoder, std::uint32_t counter) {
    if (encoder >= kQuadratureEncoders) {
        return MCU_LB_DEVICE_RANGE;
    }
    m_QEncoderStructs[encoder].counter = counter;
    return m_pRequestLayer->SetQECounter(encoder);
}

MCU_RETVAL CLocalBus::GetQEStructCounter(unsigned char encoder, std::uint32_t* counter) {
    if (encoder >= kQuadratureEncoders) {
        return MCU_LB_DEVICE_RANGE;
    }
    *counter = m_QEncoderStructs[encoder].counter;
    return MCU_OK;
}

MCU_RETVAL CLocalBus::SetQEStructCounter(unsigned char encoder, std::uint32_t counter) {
    if (encoder >= kQuadratureEncoders) {
        return MCU_LB_DEVICE_RANGE;
    }
    m_QEncoderStructs[encoder].counter = counter;
    return MCU_OK;
}

// ---- where devices sit ----

#define LB_TABLE_GETTER(name, table, count, field)                                                           \
    MCU_RETVAL CLocalBus::name(unsigned char device, unsigned char* out) {                                   \
        if (device >= (count)) {                                                                             \
            return MCU_LB_DEVICE_RANGE;                                                                      \
        }                                                                                                    \
        *out = table[device].field;                                                                          \
        return MCU_OK;                                                                                       \
    }

// Each line generates one getter that tests the device number and copies one address field from
// the table, without bus traffic. Table and count have to belong together, as the count is the
// only bound. GetAIParameterID for input 0, for example, gives 0x0C.
LB_TABLE_GETTER(GetAIParameterID, m_AnalogInStructs, kAnalogInputs, parameterID)
LB_TABLE_GETTER(GetAIGroupID, m_AnalogInStructs, kAnalogInputs, groupID)
LB_TABLE_GETTER(GetAILBAddress, m_AnalogInStructs, kAnalogInputs, slaveAddress)
LB_TABLE_GETTER(GetAOParameterID, m_AnalogOutStructs, kAnalogOutputs, parameterID)
LB_TABLE_GETTER(GetAOGroupID, m_AnalogOutStructs, kAnalogOutputs, groupID)
LB_TABLE_GETTER(GetAOLBAddress, m_AnalogOutStructs, kAnalogOutputs, slaveAddress)
LB_TABLE_GETTER(GetDIParameterID, m_DigitalInputStructs, kDigitalInputs, parameterID)
LB_TABLE_GETTER(GetDIGroupID, m_DigitalInputStructs, kDigitalInputs, groupID)
LB_TABLE_GETTER(GetDILBAddress, m_DigitalInputStructs, kDigitalInputs, slaveAddress)
LB_TABLE_GETTER(GetDOParameterID, m_DigitalOutputStructs, kDigitalOutputs, parameterID)
LB_TABLE_GETTER(GetDOGroupID, m_DigitalOutputStructs, kDigitalOutputs, groupID)
LB_TABLE_GETTER(GetDOLBAddress, m_DigitalOutputStructs, kDigitalOutputs, slaveAddress)
LB_TABLE_GETTER(GetQEParameterID, m_QEncoderStructs, kQuadratureEncoders, parameterID)
LB_TABLE_GETTER(GetQEGroupID, m_QEncoderStructs, kQuadratureEncoders, groupID)
LB_TABLE_GETTER(GetQELBAddress, m_QEncoderStructs, kQuadratureEncoders, slaveAddress)

#undef LB_TABLE_GETTER

// ---- messages and versions ----

void CLocalBus::SetInfoMsgCallbackFunction(LBMessageCallback callback) {
    // A null callback switches off these messages together with their copy in the debug output.
    m_pfnInfoMsgCallback = callback;
}

void CLocalBus::SetErrorMsgCallbackFunction(LBMessageCallback callback) {
    m_pfnErrorMsgCallback = callback;
}

MCU_RETVAL CLocalBus::GetVEVersionNumber(unsigned char slaveAddress, char* buffer, unsigned char room) {
    // The pointer is null until InitializeLowerLayer has succeeded.
    if (m_pRequestLayer == nullptr) {
        return MCU_LB_INSTANCE;
    }
    return m_pRequestLayer->GetVEVersionNumber(slaveAddress, buffer, room);
}

// Needs room for the terminator as well: the text has 23 characters, so 24 bytes are the least
// that succeed.
MCU_RETVAL CLocalBus::GetVelmarVersion(char* buffer, unsigned char room) {
    if (buffer == nullptr || room == 0) {
        return MCU_LB_STRING_SHORT;
    }
    const size_t length = std::strlen(m_DriverVersion);
    if (length + 1 > room) {
        // A short buffer still gets a terminated beginning of the text: with room 10 that is
        // "Velmar Ve" and the zero.
        std::memcpy(buffer, m_DriverVersion, room - 1u);
        buffer[room - 1] = '\0';
        message(m_pfnErrorMsgCallback, "LocalBus: GetLocalBusDriverVersion: String Too Short");
        return MCU_LB_STRING_SHORT;
    }
    std::memcpy(buffer, m_DriverVersion, length + 1);
    return MCU_OK;
}

// Puts the driver version, a line break and the slave versions into one buffer. If the first part
// does not fit, the slaves are not asked.
MCU_RETVAL CLocalBus::GetVersion(char* buffer, unsigned char room) {
    MCU_RETVAL result = GetVelmarVersion(buffer, room);
    if (result != MCU_OK) {
        return result;
    }
    size_t length = std::strlen(buffer);
    // The break is added only if it fits whole with its terminator, so length can safely advance
    // by 2: with 23 characters the room must be at least 26. Otherwise the slave text starts
    // directly at the old terminator.
    if (length + 2 < room) {
        append(buffer, room, "\r\n");
        length += 2;
    }
    return GetSlaveSWVersion(buffer + length, static_cast<unsigned char>(room - length));
}

MCU_RETVAL CLocalBus::GetSlaveSWVersion(char* buffer, unsigned char room) {
    if (room == 0) {
        message(m_pfnErrorMsgCallback, "LocalBus: GetSlaveSWVersion String Too Short");
        return MCU_LB_STRING_SHORT;
    }
    // append looks for the end of the existing text, so the buffer must hold a terminated string
    // first.
    buffer[0] = '\0';
    append(buffer, room, m_SlaveSWVersion);
    for (int i = 0; i < kSlaves; ++i) {
        char label[16];
        std::snprintf(label, sizeof label, "Slave %d:", i);
        append(buffer, room, label);
        const size_t length = std::strlen(buffer);
        // Counts the byte of the terminator too, so a value of 1 means the buffer is full and the
        // slave is not asked.
        const size_t left = room - length;
        // Without a bus object (versions are logged before it exists) nothing
        // is created here: every slave answers "<N/A>".
        bool read = false;
        if (m_pInstance != nullptr && left > 1) {
            read = m_pInstance->GetVEVersionNumber(m_SlaveStructs[i].slaveAddress, buffer + length,
                                                   static_cast<unsigned char>(left)) == MCU_OK;
        }
        if (!read) {
            // Cuts off whatever a failed read may have left behind the label.
            buffer[length] = '\0';
            append(buffer, room, "<N/A>");
        }
        append(buffer, room, "\r\n");
    }
    // append cuts without reporting it, so a completely filled buffer cannot be told from a cut
    // one and counts as too short: with room 100, at most 98 characters succeed.
    if (std::strlen(buffer) + 1 < room) {
        return MCU_OK;
    }
    message(m_pfnErrorMsgCallback, "LocalBus: GetSlaveSWVersion String Too Short");
    return MCU_LB_STRING_SHORT;
}
