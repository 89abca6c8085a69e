/*
 * Holds one object per analog output and hands them out by id, reachable through the instance()
 * pointer that the base constructor sets. getAnalogOutput() depends on a completed initialise().
 */
#include "LumAnalogOutputCtrlImpl.h"

#include "LumAnalogOutputImpl.h"
#include "LumContract.h"
#include "LumLog.h"

LumAnalogOutputCtrl* LumAnalogOutputCtrl::m_pInstance = nullptr;

LumAnalogOutputCtrl::LumAnalogOutputCtrl() {
    m_pInstance = this;
}

LumAnalogOutputCtrl::~LumAnalogOutputCtrl() {
    if (m_pInstance == this) {
        m_pInstance = nullptr;
    }
}

LumAnalogOutputCtrl* LumAnalogOutputCtrl::instance() {
    return m_pInstance;
}

bool LumAnalogOutputCtrlImpl::classInvariant() {
    LUM_ASSERT(this != 0);
    for (unsigned i = 0; i < MAX_NO_ANALOG_OUTPUT; ++i) {
        LUM_ASSERT(m_pAnalogOutputs[i] != NULL);
    }
    return true;
}

LumAnalogOutput* LumAnalogOutputCtrlImpl::getAnalogOutput(ANALOG_OUTPUT analogOutput) {
    LUM_INVARIANT();
    // Rejects an id outside the array before it is used as an index; the caller gets null and has
    // to check for it.
    if (!LUM_REQUIRE(analogOutput < MAX_NO_ANALOG_OUTPUT)) {
        return nullptr;
    }
    LUM_ENSURE(m_pAnalogOutputs[analogOutput] != NULL);
    return m_pAnalogOutputs[analogOutput].get();
}

// Each slot is replaced by a new object, so earlier pointers to outputs become invalid. The first
// output that fails ends the loop and leaves later slots as they were.
LUM_RETVAL LumAnalogOutputCtrlImpl::initialise() {
    for (unsigned i = 0; i < MAX_NO_ANALOG_OUTPUT; ++i) {
        m_pAnalogOutputs[i] = std::make_unique<LumAnalogOutputImpl>(this, static_cast<ANALOG_OUTPUT>(i));
        if (m_pAnalogOutputs[i]->initialise() != LUM_OK) {
            LUM_LOG_ERROR(0, L"Failed initialising analog output. ID = %u", i);
            return LUM_ERROR;
        }
    }
    LUM_INVARIANT();
    return LUM_OK;
}
