#pragma once
// Entry point of the local-bus driver: hands out the one bus object as each of
// the seven driver interfaces, and deletes it at the end.
#include "CAnalogInputDriver.h"
#include "CAnalogOutputDriver.h"
#include "CDigitalInputDriver.h"
#include "CDigitalOutputDriver.h"
#include "CODModuleDriver.h"
#include "CQuadratureEncoderDriver.h"
#include "CStepperMotorDriver.h"
#include "MCU_RETVAL.h"

class CLocalBus;

class CVelmar {
public:
    virtual ~CVelmar() = default;

    // Each creates the bus object on first use; null while it cannot be
    // created (the next call tries again).
    static CStepperMotorDriver* GetStepperMotorDriver();
    static CQuadratureEncoderDriver* GetQuadratureEncoderDriver();
    static CAnalogInputDriver* GetAnalogInputDriver();
    static CAnalogOutputDriver* GetAnalogOutputDriver();
    static CDigitalInputDriver* GetDigitalInputDriver();
    static CDigitalOutputDriver* GetDigitalOutputDriver();
    static CODModuleDriver* GetODModuleDriver();
    static CLocalBus* GetLocalBus();

    static MCU_RETVAL TestRegister() { return MCU_OK; }
    static MCU_RETVAL GetVersion(char* buffer, unsigned char room);
    // Deletes the bus object (creating it first when none exists).
    static void DeleteAllDrivers();
};
