#pragma once
// Entry object of the device library: brings the device stack up, reports the
// version texts and hands every device object the controller access root.
#include "LumTypes.h"
#include "MCU_RETVAL.h"

#include <cstdint>

class COstrand;

class LumAPI {
public:
    // The singleton, created on the first call (without a controller root).
    static LumAPI* instance();
    virtual ~LumAPI();
    LumAPI(const LumAPI&) = delete;
    LumAPI& operator=(const LumAPI&) = delete;

    // Installs the message callbacks, gets the controller root, reads the
    // configuration, creates and initialises the seven controls (digital
    // inputs, digital outputs, analog inputs, analog outputs, DC motors,
    // stepper motors, encoders); stops at the first failure with LUM_ERROR.
    LUM_RETVAL initialise();

    // "Lumeno API Version: 1.5.1.0", CR LF, the controller access library's
    // versions, CR LF into buffer; LUM_ERR_STRING_TOO_SHORT when the own text
    // does not fit, LUM_ERROR when the lower library's call fails.
    LUM_RETVAL getVersion(char* buffer, int length);

    // The controller root, null before initialise.
    COstrand* getOstrand();

    static const char* const m_versionStr;

protected:
    LumAPI() = default;

private:
    COstrand* m_pOstrand = nullptr;
    static LumAPI* m_pInstance;
};

// Logs " MCU ERROR = " and the controller result's text on channel 0.
void logMcuError(MCU_RETVAL code);
// Message callbacks installed in the controller access library.
void mcuInfoMsgCallback(char* text);
void mcuErrorMsgCallback(char* text);
// The system tick count (ms since start); always true.
bool readTickCount(std::uint32_t& ticks);
// True when more than timeout ms lie between the tick counts start and now
// (the 32-bit counter may have wrapped in between).
bool hasTimeElapsed(std::uint32_t start, std::uint32_t now, std::uint32_t timeout);
