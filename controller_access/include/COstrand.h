#pragma once
// Root of the controller access library: binds the local-bus driver's seven
// interfaces, owns one device object per device of the controller board, reads
// the controller configuration into their defaults and resets them to it.
#include "CAnalogInput.h"
#include "CAnalogOutput.h"
#include "CConfigFileHandler.h"
#include "CDigitalInput.h"
#include "CDigitalOutput.h"
#include "CODModule.h"
#include "CQuadratureEncoder.h"
#include "CStepperMotor.h"
#include "MCU_RETVAL.h"

#include <atomic>
#include <memory>
#include <new>

class COstrand {
public:
    using MsgCallback = void (*)(char*);

    static constexpr const char* kConfigFileName = "/NAND Store/MCU/MCUConfiguration.ini";

    // Where the root takes its driver interfaces from: the local-bus driver's
    // factory, or a stand-in installed by a test.
    struct DriverFactory {
        CStepperMotorDriver* (*getStepperMotorDriver)();
        CQuadratureEncoderDriver* (*getQuadratureEncoderDriver)();
        CAnalogInputDriver* (*getAnalogInputDriver)();
        CAnalogOutputDriver* (*getAnalogOutputDriver)();
        CDigitalInputDriver* (*getDigitalInputDriver)();
        CDigitalOutputDriver* (*getDigitalOutputDriver)();
        CODModuleDriver* (*getODModuleDriver)();
        MCU_RETVAL (*testRegister)();
        MCU_RETVAL (*getVersion)(char* buffer, unsigned char length);
        void (*deleteAllDrivers)();
    };

    // The root, created and started on the first call. result receives
    // MCU_OK or the failure of the start, in which case null is returned and
    // everything created (the driver's bus object included) is released.
    static COstrand* getInstance(MCU_RETVAL& result);

    // Releases the devices and the driver's bus object.
    ~COstrand();
    COstrand(const COstrand&) = delete;
    COstrand& operator=(const COstrand&) = delete;

    // Device objects by number; null for a number beyond the count.
    CStepperMotor* getStepperMotor(unsigned char number);
    CQuadratureEncoder* getQuadratureEncoder(unsigned char number);
    CAnalogInput* getAnalogInput(unsigned char number);
    CAnalogOutput* getAnalogOutput(unsigned char number);
    CDigitalInput* getDigitalInput(unsigned char number);
    CDigitalOutput* getDigitalOutput(unsigned char number);
    CODModule* getODModule() { return m_pODModule.get(); }
    CConfigFileHandler* getConfigFileHandler() { return m_pConfigFileHandler.get(); }

    // Reads the controller configuration into the device defaults and
    // resets the devices to them.
    MCU_RETVAL UpdateConfiguration();

    // "Ostrand Version: ..." CR LF, the driver's version text, CR LF.
    MCU_RETVAL GetVersion(char* buffer, unsigned char length);

    // Null switches the messages off. The text passed is only valid during the call.
    static void SetInfoMsgCallbackFunction(MsgCallback callback) { m_pfnInfoMsgCallback.store(callback); }
    static void SetErrorMsgCallbackFunction(MsgCallback callback) { m_pfnErrorMsgCallback.store(callback); }

    // Test hook: null restores the local-bus driver's factory.
    static void SetDriverFactoryForTest(const DriverFactory* factory);

protected:
    void cleanUp();

private:
    COstrand() = default;
    MCU_RETVAL Initialize();
    // Null when the memory is not there (the library runs without exceptions).
    template <class T>
    static std::unique_ptr<T[]> MakeDevices(unsigned char count) {
        return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
    }

    static void Info(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
    void ReportDeviceCounts();
    // Reads one key of a section into values; checks the count and, for the ID key, the order.
    MCU_RETVAL ReadKey(const char* tag, const char* key, bool isId, unsigned char deviceCount,
                       MCU_RETVAL sectionCode, std::uint32_t* values, double* doubles);

    std::unique_ptr<CStepperMotor[]> m_pStepperMotors;
    std::unique_ptr<CQuadratureEncoder[]> m_pQuadratureEncoders;
    std::unique_ptr<CAnalogInput[]> m_pAnalogInputs;
    std::unique_ptr<CAnalogOutput[]> m_pAnalogOutputs;
    std::unique_ptr<CDigitalInput[]> m_pDigitalInputs;
    std::unique_ptr<CDigitalOutput[]> m_pDigitalOutputs;
    std::unique_ptr<CODModule> m_pODModule;
    std::unique_ptr<CConfigFileHandler> m_pConfigFileHandler;
    unsigned char m_NofStepperMotors = 0;
    unsigned char m_NofQuadratureEncoders = 0;
    unsigned char m_NofAnalogInputs = 0;
    unsigned char m_NofAnalogOutputs = 0;
    unsigned char m_NofDigitalInputs = 0;
    unsigned char m_NofDigitalOutputs = 0;
    // The driver's bus object was asked for and is not yet released.
    bool m_DriversTaken = false;
    // The next configuration read loads the file from disk.
    bool m_ReloadPending = true;

    static inline COstrand* m_pInstance = nullptr;
    static constexpr const char* m_Version = "Ostrand Version: 2.3.0.1";
    static inline std::atomic<MsgCallback> m_pfnInfoMsgCallback{nullptr};
    static inline std::atomic<MsgCallback> m_pfnErrorMsgCallback{nullptr};
};
