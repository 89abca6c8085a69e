/*
 * Passes counter reads and writes for one device ID to the driver, and returns MCU_QE_NO_DRIVER
 * while none is assigned.
 */
#include "CQuadratureEncoder.h"

MCU_RETVAL CQuadratureEncoder::getCounter(std::uint32_t& counter) {
    if (m_Driver == nullptr) {
        return MCU_QE_NO_DRIVER;
    }
    return m_Driver->GetQECounter(m_DeviceID, &counter);
}

MCU_RETVAL CQuadratureEncoder::setCounter(std::uint32_t counter) {
    if (m_Driver == nullptr) {
        return MCU_QE_NO_DRIVER;
    }
    // The largest 32-bit value is refused before the driver is called; 4294967294 still passes.
    if (counter == 4294967295u) {
        return MCU_QE_COUNTER_RANGE;
    }
    return m_Driver->SetQECounter(m_DeviceID, counter);
}
