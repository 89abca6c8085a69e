/*
 * Holds one object per analog input and hands them out by id. The base constructor publishes the
 * control as instance(), and initialise() must have filled the array before getAnalogInput() can
 * return an object.
 */
#include "LumAnalogInputCtrlImpl.h"

#include "LumAnalogInputImpl.h"
#include "LumContract.h"
#include "LumLog.h"

LumAnalogInputCtrl* LumAnalogInputCtrl::m_pInstance = nullptr;

LumAnalogInputCtrl::LumAnalogInputCtrl() {
    m_pInstance = this;
}

LumAnalogInputCtrl::~LumAnalogInputCtrl() {
    // An older control that is destroyed late must not clear the pointer of its successor.
    if (m_pInstance == this) {
        m_pInstance = nullptr;
    }
}

LumAnalogInputCtrl* LumAnalogInputCtrl::instance() {
    return m_pInstance;
}

bool LumAnalogInputCtrlImpl::classInvariant() {
    LUM_ASSERT(this != NULL);
    for (unsigned i = 0; i < MAX_NO_ANALOG_INPUT; ++i) {
        LUM_ASSERT(m_pAnalogInputs[i] != NULL);
    }
    return true;
}

LumAnalogInput* LumAnalogInputCtrlImpl::getAnalogInput(ANALOG_INPUT analogInput) {
    LUM_INVARIANT();
    if (!LUM_REQUIRE(analogInput < MAX_NO_ANALOG_INPUT)) {
        return nullptr;
    }
    LUM_ENSURE(m_pAnalogInputs[analogInput] != NULL);
    return m_pAnalogInputs[analogInput].get();
}

// Assigning a new object destroys the one in the slot, so pointers from getAnalogInput() do not
// survive another initialise(). A failure leaves the later slots untouched.
LUM_RETVAL LumAnalogInputCtrlImpl::initialise() {
    for (unsigned i = 0; i < MAX_NO_ANALOG_INPUT; ++i) {
        m_pAnalogInputs[i] = std::make_unique<LumAnalogInputImpl>(this, static_cast<ANALOG_INPUT>(i));
        if (m_pAnalogInputs[i]->initialise() != LUM_OK) {
            LUM_LOG_ERROR(0, L"Failed initialising analog input. ID = %u", i);
            return LUM_ERROR;
        }
    }
    LUM_INVARIANT();
    return LUM_OK;
}
