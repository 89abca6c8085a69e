/*
 * Owns one input object per digital input id and hands out plain pointers to them, which stay
 * owned by the table. initialise must have filled the table before getDigitalInput is called;
 * callers elsewhere find the controller through the shared instance pointer.
 */
#include "LumDigitalInputCtrlImpl.h"

#include "LumContract.h"
#include "LumDigitalInputImpl.h"

LumDigitalInputCtrl* LumDigitalInputCtrl::m_pInstance = nullptr;

LumDigitalInputCtrl::LumDigitalInputCtrl() {
    m_pInstance = this;
}

LumDigitalInputCtrl::~LumDigitalInputCtrl() {
    // Only the registered controller clears the pointer, so a newer one stays reachable.
    if (m_pInstance == this) {
        m_pInstance = nullptr;
    }
}

LumDigitalInputCtrl* LumDigitalInputCtrl::instance() {
    return m_pInstance;
}

bool LumDigitalInputCtrlImpl::classInvariant() {
    LUM_ASSERT(this != NULL);
    for (unsigned i = 0; i < MAX_NO_DIGITAL_INPUT; ++i) {
        LUM_ASSERT(m_pDigitalInputs[i] != NULL);
    }
    return true;
}

LumDigitalInput* LumDigitalInputCtrlImpl::getDigitalInput(DIGITAL_INPUT digitalInput) {
    LUM_INVARIANT();
    if (!LUM_REQUIRE(digitalInput < MAX_NO_DIGITAL_INPUT)) {
        return nullptr;
    }
    LUM_ENSURE(m_pDigitalInputs[digitalInput] != NULL);
    return m_pDigitalInputs[digitalInput].get();
}

LUM_RETVAL LumDigitalInputCtrlImpl::initialise() {
    for (unsigned i = 0; i < MAX_NO_DIGITAL_INPUT; ++i) {
        m_pDigitalInputs[i] = std::make_unique<LumDigitalInputImpl>(this, static_cast<DIGITAL_INPUT>(i));
        // Stops at the first input that fails; the ids after it are not set up.
        if (m_pDigitalInputs[i]->initialise() != LUM_OK) {
            return LUM_ERROR; // the input has logged its own entry
        }
    }
    LUM_INVARIANT();
    return LUM_OK;
}
