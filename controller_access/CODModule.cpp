#include "CODModule.h"

MCU_RETVAL CODModule::Wait(unsigned int timeoutMs, char& status) {
    if (m_Driver == nullptr) {
        // Never bound: nothing can signal the end of a measurement.
        status = 0;
        return MCU_NOT_OK;
    }
    return m_Driver->ODWait(timeoutMs, status);
}
