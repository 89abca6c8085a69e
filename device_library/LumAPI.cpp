/*
 * Brings the device library up on top of the controller root and joins the version texts of both.
 * Start-up runs in a fixed order: message callbacks, root, configuration, control objects, then
 * their initialisation. The order matters because the analog channels fetch their controller
 * objects through getOstrand() while they are initialised. The first failing step ends the start
 * with LUM_ERROR, and what was created before it stays in place.
 */
#include "LumAPI.h"

#include "LumAnalogInputCtrlImpl.h"
#include "LumAnalogOutputCtrlImpl.h"
#include "LumConfig.h"
#include "LumDCMotorCtrlImpl.h"
#include "LumDigitalInputCtrlImpl.h"
#include "LumDigitalOutputCtrlImpl.h"
#include "LumLog.h"
#include "LumQuadratureEncoderCtrlImpl.h"
#include "LumStepperMotorCtrlImpl.h"

#include "COstrand.h"

#include <algorithm>
#include <cstring>
#include <new>

LumAPI* LumAPI::m_pInstance = nullptr;
const char* const LumAPI::m_versionStr = "Lumeno API Version: 1.5.1.0";

// Created on first use. After the object is deleted the pointer is null again, so the next call
// builds a new one without a root until initialise() runs.
LumAPI* LumAPI::instance() {
    if (m_pInstance == nullptr) {
        m_pInstance = new LumAPI();
    }
    return m_pInstance;
}

LumAPI::~LumAPI() {
    if (m_pInstance == this) {
        m_pInstance = nullptr;
    }
}

COstrand* LumAPI::getOstrand() {
    return m_pOstrand;
}

namespace {

// Control objects live until the process ends; LumAPI does not own them.
template <typename Control>
void createControl() {
    (void)new (std::nothrow) Control();
}

// initialise of a family's control through its instance(); LUM_ERROR when
// the control does not exist.
template <typename ControlInterface>
LUM_RETVAL initialiseControl() {
    ControlInterface* control = ControlInterface::instance();
    return control != nullptr ? control->initialise() : LUM_ERROR;
}

} // namespace

LUM_RETVAL LumAPI::initialise() {
    // Set before getInstance, because creating the root already reports its messages through these
    // callbacks.
    COstrand::SetErrorMsgCallbackFunction(&mcuErrorMsgCallback);
    COstrand::SetInfoMsgCallbackFunction(&mcuInfoMsgCallback);

    MCU_RETVAL rc = MCU_OK;
    m_pOstrand = COstrand::getInstance(rc);
    if (rc != MCU_OK) {
        LUM_LOG_DEVINFO(0, L"LumAPI::initialise Failed creating Ostrand");
        return LUM_ERROR;
    }

    LUM_LOG_DEVINFO(0, L"LumAPI::initialise Reading configuration file");
    LumConfig::createInstance();
    if (LumConfig::instance()->read() != 0) {
        LUM_LOG_DEVINFO(0, L"LumAPI::initialise Failed reading configuration file");
        return LUM_ERROR;
    }

    LUM_LOG_DEVINFO(0, L"LumAPI::initialise Creating control objects");
    // The analog controls' base constructors publish the new object as instance(), which is why
    // the returned pointer can be dropped. If an allocation fails nothing is published, and a
    // control that was never created shows up as LUM_ERROR in initialiseControl.
    createControl<LumDigitalInputCtrlImpl>();
    createControl<LumDigitalOutputCtrlImpl>();
    createControl<LumAnalogInputCtrlImpl>();
    createControl<LumAnalogOutputCtrlImpl>();
    createControl<LumDCMotorCtrlImpl>();
    createControl<LumStepperMotorCtrlImpl>();
    createControl<LumQuadratureEncoderCtrlImpl>();

    LUM_LOG_DEVINFO(0, L"LumAPI::initialise Initialising control objects");
    if (initialiseControl<LumDigitalInputCtrl>() != LUM_OK) {
        return LUM_ERROR;
    }
    if (initialiseControl<LumDigitalOutputCtrl>() != LUM_OK) {
        LUM_LOG_ERROR(0, L"Failed initialising  LumDigitalOutputCtrlImpl!");
        return LUM_ERROR;
    }
    if (initialiseControl<LumAnalogInputCtrl>() != LUM_OK) {
        LUM_LOG_ERROR(0, L"Failed initialising  LumAnalogInputCtrlImpl!");
        return LUM_ERROR;
    }
    if (initialiseControl<LumAnalogOutputCtrl>() != LUM_OK) {
        LUM_LOG_ERROR(0, L"Failed initialising  LumAnalogOutputCtrlImpl!");
        return LUM_ERROR;
    }
    if (initialiseControl<LumDCMotorCtrl>() != LUM_OK) {
        LUM_LOG_ERROR(0, L"Failed initialising  LumDCMotorCtrlImpl!");
        return LUM_ERROR;
    }
    if (initialiseControl<LumStepperMotorCtrl>() != LUM_OK) {
        LUM_LOG_DEVINFO(0, L"Failed initialising  LumStepperMotorCtrlImpl!");
        return LUM_ERROR;
    }
    if (initialiseControl<LumQuadratureEncoderCtrl>() != LUM_OK) {
        LUM_LOG_DEVINFO(0, L"Failed initialising  LumQuadratureEncoderCtrlImpl!");
        return LUM_ERROR;
    }
    LUM_LOG_DEVINFO(0, L"LumenoAPI::initialise succeeded");
    return LUM_OK;
}

// Writes this library's version line, then lets the root append its own text directly behind it. A
// null root gives LUM_ERROR, but the buffer already holds the terminated first line by then.
LUM_RETVAL LumAPI::getVersion(char* buffer, int length) {
    if (buffer == nullptr) {
        return LUM_ERR_STRING_TOO_SHORT;
    }
    unsigned char i = 0;
    while (m_versionStr[i] != '\0' && i < length) {
        buffer[i] = m_versionStr[i];
        ++i;
    }
    // The line needs room for CR, LF and the terminator. The version text has 27 characters, so 30
    // bytes are the minimum. With length 10 the copy stops at 10 and the last character gives way
    // to the terminator, leaving 9; with length 0 nothing is written.
    if (i + 2 >= length) {
        if (i > 0) {
            buffer[i - 1] = '\0';
        }
        return LUM_ERR_STRING_TOO_SHORT;
    }
    buffer[i] = '\r';
    buffer[i + 1] = '\n';
    buffer[i + 2] = '\0';
    // i now points at the terminator, so the root's text overwrites it and both parts form one
    // string. For a length of 300, i is 29 and the rest of 271 is offered as 255.
    i = static_cast<unsigned char>(i + 2);
    if (m_pOstrand == nullptr) {
        return LUM_ERROR;
    }
    // The lower library takes its length as one byte: a larger rest is
    // offered as 255, never as the rest modulo 256.
    const int rest = std::min(length - i, 255);
    if (m_pOstrand->GetVersion(buffer + i, static_cast<unsigned char>(rest)) != MCU_OK) {
        return LUM_ERROR;
    }
    const size_t n = std::strlen(buffer);
    // The closing empty line is optional: when CR, LF and terminator do not fit, the text stays as
    // it is and the call still succeeds.
    if (static_cast<long>(n) + 2 < length) {
        buffer[n] = '\r';
        buffer[n + 1] = '\n';
        buffer[n + 2] = '\0';
    }
    return LUM_OK;
}
