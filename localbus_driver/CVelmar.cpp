/*
 * Hands out the single local bus object under each driver interface, so callers depend on an
 * interface rather than on the bus class.
 */
#include "CVelmar.h"

#include "CLocalBus.h"

// The return converts implicitly to a base class pointer, so CLocalBus must derive from each
// interface returned here.
CStepperMotorDriver* CVelmar::GetStepperMotorDriver() {
    return CLocalBus::GetInstance();
}

CQuadratureEncoderDriver* CVelmar::GetQuadratureEncoderDriver() {
    return CLocalBus::GetInstance();
}

CAnalogInputDriver* CVelmar::GetAnalogInputDriver() {
    return CLocalBus::GetInstance();
}

CAnalogOutputDriver* CVelmar::GetAnalogOutputDriver() {
    return CLocalBus::GetInstance();
}

CDigitalInputDriver* CVelmar::GetDigitalInputDriver() {
    return CLocalBus::GetInstance();
}

CDigitalOutputDriver* CVelmar::GetDigitalOutputDriver() {
    return CLocalBus::GetInstance();
}

CODModuleDriver* CVelmar::GetODModuleDriver() {
    return CLocalBus::GetInstance();
}

CLocalBus* CVelmar::GetLocalBus() {
    return CLocalBus::GetInstance();
}

MCU_RETVAL CVelmar::GetVersion(char* buffer, unsigned char room) {
    return CLocalBus::GetVersion(buffer, room);
}

// One delete covers the drivers, because the getters return this same object; pointers obtained
// earlier must not be used afterwards.
void CVelmar::DeleteAllDrivers() {
    delete CLocalBus::GetInstance();
}
