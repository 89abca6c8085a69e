/*
 * Builds the single COstrand object, which takes hardware drivers from a replaceable factory,
 * makes an array of devices for each indexed kind and hands out pointers into them. getInstance
 * creates the object on first use and runs Initialize, which fetches the drivers, sizes the arrays
 * from their counts, gives the devices their drivers and IDs, and then applies the configuration
 * file. A failure on that path runs cleanUp, so a failed start leaves no instance behind and a
 * later getInstance starts afresh. Progress and errors go to separate callbacks through Info and
 * Error.
 */
#include "COstrand.h"

#include "ErrorHandler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "CVelmar.h"

namespace {

// The entries are positional, so their order has to follow the fields of DriverFactory.
const COstrand::DriverFactory kVelmarFactory = {
    &CVelmar::GetStepperMotorDriver,
    &CVelmar::GetQuadratureEncoderDriver,
    &CVelmar::GetAnalogInputDriver,
    &CVelmar::GetAnalogOutputDriver,
    &CVelmar::GetDigitalInputDriver,
    &CVelmar::GetDigitalOutputDriver,
    &CVelmar::GetODModuleDriver,
    &CVelmar::TestRegister,
    &CVelmar::GetVersion,
    &CVelmar::DeleteAllDrivers,
};
const COstrand::DriverFactory* const kDefaultFactory = &kVelmarFactory;

// Is never null: it starts at the default, and SetDriverFactoryForTest maps null back to it. That
// is why callers use the loaded pointer without a check.
std::atomic<const COstrand::DriverFactory*> g_factory{kDefaultFactory};

// Formats one message and hands it to the callback on the calling thread; without a callback the
// text is dropped before any formatting.
void send(std::atomic<COstrand::MsgCallback>& callback, const char* format, va_list args) {
    // Loaded once, so the null test and the call below see the same function even if another
    // thread changes the callback in between.
    COstrand::MsgCallback fn = callback.load();
    if (fn == nullptr) {
        return;
    }
    // The receiver must not keep the text.
    thread_local char message[256];
    // Longer text is cut to 255 characters plus the terminator. The buffer belongs to the thread,
    // so its next message overwrites this one.
    std::vsnprintf(message, sizeof message, format, args);
    fn(message);
}

} // namespace

// Null restores the built-in factory. Just the pointer is stored, so the factory must outlive its
// use, and it should be switched while no instance exists: cleanUp loads the factory again and
// releases the drivers through whichever one is set then.
void COstrand::SetDriverFactoryForTest(const DriverFactory* factory) {
    g_factory.store(factory != nullptr ? factory : kDefaultFactory);
}

void COstrand::Info(const char* format, ...) {
    va_list args;
    va_start(args, format);
    send(m_pfnInfoMsgCallback, format, args);
    va_end(args);
}

void COstrand::Error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    send(m_pfnErrorMsgCallback, format, args);
    va_end(args);
}

// Returns the existing object with MCU_OK, or creates and starts a new one. On failure the return
// value is null and result holds the reason: MCU_API_INSTANCE when memory runs out, otherwise the
// code from Initialize.
COstrand* COstrand::getInstance(MCU_RETVAL& result) {
    result = MCU_OK;
    if (m_pInstance != nullptr) {
        return m_pInstance;
    }
    COstrand* root = new (std::nothrow) COstrand;
    if (root == nullptr) {
        result = MCU_API_INSTANCE;
        return nullptr;
    }
    m_pInstance = root;
    result = root->Initialize();
    if (result != MCU_OK) {
        // The destructor runs cleanUp a second time here, which is harmless: the pointers are
        // already empty and m_DriversTaken is false, so the drivers are not released twice.
        delete root; // Initialize has released what it created
        m_pInstance = nullptr;
        return nullptr;
    }
    return m_pInstance;
}

COstrand::~COstrand() {
    cleanUp();
}

// Shared by the destructor and each failing exit of Initialize, so it has to cope with a partly
// built object. The devices go before the drivers because they hold pointers to them.
void COstrand::cleanUp() {
    m_pStepperMotors.reset();
    m_pQuadratureEncoders.reset();
    m_pAnalogInputs.reset();
    m_pAnalogOutputs.reset();
    m_pDigitalInputs.reset();
    m_pDigitalOutputs.reset();
    m_pODModule.reset();
    m_pConfigFileHandler.reset();
    // Once per start: a second release would make the driver build a new bus object first.
    if (m_DriversTaken) {
        g_factory.load()->deleteAllDrivers();
    }
    m_DriversTaken = false;
    // Clears the shared pointer when it refers to this object, so getInstance cannot return a
    // destroyed one.
    if (m_pInstance == this) {
        m_pInstance = nullptr;
    }
}

// Runs in a fixed order: drivers, counts, arrays, wiring, configuration. The configuration comes
// last because its resets already write to the hardware through the wired devices. Each error exit
// calls cleanUp first and returns the code that getInstance passes on.
MCU_RETVAL COstrand::Initialize() {
    const DriverFactory* factory = g_factory.load();
    // Set before the first driver is requested, so that cleanUp also releases the drivers when one
    // in the middle of the chain is missing.
    m_DriversTaken = true;

    CStepperMotorDriver* smDriver = factory->getStepperMotorDriver();
    CQuadratureEncoderDriver* qeDriver = nullptr;
    CAnalogInputDriver* aiDriver = nullptr;
    CAnalogOutputDriver* aoDriver = nullptr;
    CDigitalInputDriver* diDriver = nullptr;
    CDigitalOutputDriver* doDriver = nullptr;
    CODModuleDriver* odDriver = nullptr;
    const char* missing = nullptr;
    // The chain stops at the first driver that is null and remembers its name. If the analog input
    // driver is missing, for example, the analog output driver and those after it are not
    // requested.
    if (smDriver == nullptr) {
        missing = "CStepperMotorDriver";
    } else if ((qeDriver = factory->getQuadratureEncoderDriver()) == nullptr) {
        missing = "CQuadratureEncoderDriver";
    } else if ((aiDriver = factory->getAnalogInputDriver()) == nullptr) {
        missing = "CAnalogInputDriver";
    } else if ((aoDriver = factory->getAnalogOutputDriver()) == nullptr) {
        missing = "CAnalogOutputDriver";
    } else if ((diDriver = factory->getDigitalInputDriver()) == nullptr) {
        missing = "CDigitalInputDriver";
    } else if ((doDriver = factory->getDigitalOutputDriver()) == nullptr) {
        missing = "CDigitalOutputDriver";
    } else if ((odDriver = factory->getODModuleDriver()) == nullptr) {
        missing = "CODModuleDriver";
    }
    if (missing != nullptr) {
        Error("ERROR. Ostrand: Could not Instance %s", missing);
        cleanUp();
        return MCU_API_INSTANCE;
    }

    // A failed register test is reported but does not stop the start.
    if (factory->testRegister() == MCU_OK) {
        Info("Ostrand: Test Register OK!");
    } else {
        Error("ERROR. Ostrand: Test Register FAILED!");
    }

    m_NofStepperMotors = smDriver->GetNofStepperMotors();
    m_NofQuadratureEncoders = qeDriver->GetNofQuadratureEncoders();
    m_NofAnalogInputs = aiDriver->GetNofAnalogInputs();
    m_NofAnalogOutputs = aoDriver->GetNofAnalogOutputs();
    m_NofDigitalInputs = diDriver->GetNofDigitalInputs();
    m_NofDigitalOutputs = doDriver->GetNofDigitalOutputs();

    m_pConfigFileHandler.reset(new (std::nothrow) CConfigFileHandler);
    if (m_pConfigFileHandler == nullptr) {
        Error("ERROR. Ostrand: Could not Instance CConfigFileHandler");
        cleanUp();
        return MCU_API_INSTANCE;
    }

    // A count of zero skips the allocation and leaves the array pointer null, which is not an
    // error. With a count above zero, a null array ends the chain and names the class that could
    // not be made.
    const char* failed = nullptr;
    if (m_NofStepperMotors > 0 && !(m_pStepperMotors = MakeDevices<CStepperMotor>(m_NofStepperMotors))) {
        failed = "CStepperMotor";
    } else if (m_NofQuadratureEncoders > 0 &&
               !(m_pQuadratureEncoders = MakeDevices<CQuadratureEncoder>(m_NofQuadratureEncoders))) {
        failed = "CQuadratureEncoder";
    } else if (m_NofAnalogInputs > 0 && !(m_pAnalogInputs = MakeDevices<CAnalogInput>(m_NofAnalogInputs))) {
        failed = "CAnalogInput";
    } else if (m_NofAnalogOutputs > 0 &&
               !(m_pAnalogOutputs = MakeDevices<CAnalogOutput>(m_NofAnalogOutputs))) {
        failed = "CAnalogOutput";
    } else if (m_NofDigitalInputs > 0 &&
               !(m_pDigitalInputs = MakeDevices<CDigitalInput>(m_NofDigitalInputs))) {
        failed = "CDigitalInput";
    } else if (m_NofDigitalOutputs > 0 &&
               !(m_pDigitalOutputs = MakeDevices<CDigitalOutput>(m_NofDigitalOutputs))) {
        failed = "CDigitalOutput";
    }
    if (failed != nullptr) {
        Error("ERROR. Ostrand: Could not Instance %s", failed);
        cleanUp();
        return MCU_API_INSTANCE;
    }
    m_pODModule.reset(new (std::nothrow) CODModule);
    if (m_pODModule == nullptr) {
        Error("ERROR. Ostrand: Could not Instance CODModule");
        cleanUp();
        return MCU_API_INSTANCE;
    }

    // The stepper driver is set once for the class, while the other kinds get theirs device by
    // device.
    CStepperMotor::SetStepperMotorDriver(smDriver);
    for (unsigned i = 0; i < m_NofStepperMotors; ++i) {
        // The ID equals the array index. The configuration relies on this, since the ID lists in
        // the file must read 0, 1, 2 and so on.
        m_pStepperMotors[i].SetDeviceID(static_cast<unsigned char>(i));
    }
    for (unsigned i = 0; i < m_NofQuadratureEncoders; ++i) {
        m_pQuadratureEncoders[i].SetQuadratureEncoderDriver(qeDriver);
        m_pQuadratureEncoders[i].SetDeviceID(static_cast<unsigned char>(i));
    }
    for (unsigned i = 0; i < m_NofDigitalInputs; ++i) {
        m_pDigitalInputs[i].SetDigitalInputDriver(diDriver);
        m_pDigitalInputs[i].SetDeviceID(static_cast<unsigned char>(i));
    }
    for (unsigned i = 0; i < m_NofDigitalOutputs; ++i) {
        m_pDigitalOutputs[i].SetDigitalOutputDriver(doDriver);
        m_pDigitalOutputs[i].SetDeviceID(static_cast<unsigned char>(i));
    }
    for (unsigned i = 0; i < m_NofAnalogInputs; ++i) {
        m_pAnalogInputs[i].SetAnalogInputDriver(aiDriver);
        m_pAnalogInputs[i].SetDeviceID(static_cast<unsigned char>(i));
    }
    for (unsigned i = 0; i < m_NofAnalogOutputs; ++i) {
        m_pAnalogOutputs[i].SetAnalogOutputDriver(aoDriver);
        m_pAnalogOutputs[i].SetDeviceID(static_cast<unsigned char>(i));
    }
    m_pODModule->SetODModuleDriver(odDriver);

    ErrorHandler texts;
    MCU_RETVAL result = m_pConfigFileHandler->SetFileName(kConfigFileName);
    if (result == MCU_OK) {
        // Runs only if the file name was accepted; either failure is reported and undone by the
        // same block below.
        result = UpdateConfiguration();
    }
    if (result != MCU_OK) {
        Error("ERROR. Ostrand: %s", texts.GetErrorText(result));
        cleanUp();
        return result;
    }
    Info("Ostrand::Initialize() Done!");
    return MCU_OK;
}

namespace {
// Shared bounds check of the getters below. With 3 devices the numbers 0 to 2 give a pointer, and
// 3 gives null, as does an array that was not made. The pointer stays owned by the COstrand object
// and must not be deleted or used after it is gone.
template <class T>
T* pick(const std::unique_ptr<T[]>& devices, unsigned char count, unsigned char number) {
    return number < count && devices ? &devices[number] : nullptr;
}
} // namespace

CStepperMotor* COstrand::getStepperMotor(unsigned char number) {
    return pick(m_pStepperMotors, m_NofStepperMotors, number);
}

CQuadratureEncoder* COstrand::getQuadratureEncoder(unsigned char number) {
    return pick(m_pQuadratureEncoders, m_NofQuadratureEncoders, number);
}

CAnalogInput* COstrand::getAnalogInput(unsigned char number) {
    return pick(m_pAnalogInputs, m_NofAnalogInputs, number);
}

CAnalogOutput* COstrand::getAnalogOutput(unsigned char number) {
    return pick(m_pAnalogOutputs, m_NofAnalogOutputs, number);
}

CDigitalInput* COstrand::getDigitalInput(unsigned char number) {
    return pick(m_pDigitalInputs, m_NofDigitalInputs, number);
}

CDigitalOutput* COstrand::getDigitalOutput(unsigned char number) {
    return pick(m_pDigitalOutputs, m_NofDigitalOutputs, number);
}

// Writes this class's version, a line break and the driver's version into the buffer, followed by
// another line break if there is room.
MCU_RETVAL COstrand::GetVersion(char* buffer, unsigned char length) {
    unsigned copied = 0;
    for (const char* p = m_Version; *p != '\0' && copied < length; ++p) {
        buffer[copied++] = *p;
    }
    // The line break and terminator take indexes copied to copied + 2, so copied + 2 must stay
    // below length. With 10 characters copied, a length of 12 is too short, while 13 passes and
    // leaves the driver 1 byte. When too short, the last copied character gives way to the
    // terminator.
    if (copied + 2 >= length) {
        if (copied > 0) {
            buffer[copied - 1] = '\0';
        }
        return MCU_API_STRING_SHORT;
    }
    buffer[copied] = '\r';
    buffer[copied + 1] = '\n';
    buffer[copied + 2] = '\0';
    // Moves past the line break but not the terminator, so the driver's text overwrites the
    // terminator and the two parts join into one string.
    copied += 2;
    MCU_RETVAL result =
        g_factory.load()->getVersion(buffer + copied, static_cast<unsigned char>(length - copied));
    if (result != MCU_OK) {
        return result;
    }
    std::size_t total = std::strlen(buffer);
    // The closing line break is optional: if it does not fit, the text stays as it is and the
    // result is still MCU_OK.
    if (total + 2 < length) {
        buffer[total] = '\r';
        buffer[total + 1] = '\n';
        buffer[total + 2] = '\0';
    }
    return MCU_OK;
}
