/*
 * Builds and owns one output object per digital output id and hands out plain pointers that the
 * table still owns. Callers reach the controller through the shared instance pointer and need
 * initialise to have succeeded first.
 */
#include "LumDigitalOutputCtrlImpl.h"

#include "LumContract.h"
#include "LumDigitalOutputImpl.h"
#include "LumLog.h"
#include "LumODModuleImpl.h"

LumDigitalOutputCtrl* LumDigitalOutputCtrl::m_pInstance = nullptr;

LumDigitalOutputCtrl::LumDigitalOutputCtrl() {
    m_pInstance = this;
}

LumDigitalOutputCtrl::~LumDigitalOutputCtrl() {
    // Leaves the pointer alone when another controller has registered since.
    if (m_pInstance == this) {
        m_pInstance = nullptr;
    }
}

LumDigitalOutputCtrl* LumDigitalOutputCtrl::instance() {
    return m_pInstance;
}

bool LumDigitalOutputCtrlImpl::classInvariant() {
    LUM_ASSERT(this != NULL);
    for (unsigned i = 0; i < MAX_NO_DIGITAL_OUTPUT; ++i) {
        LUM_ASSERT(m_pDigitalOutputs[i] != NULL);
    }
    return true;
}

LumDigitalOutput* LumDigitalOutputCtrlImpl::getDigitalOutput(DIGITAL_OUTPUT digitalOutput) {
    LUM_INVARIANT();
    if (!LUM_REQUIRE(digitalOutput < MAX_NO_DIGITAL_OUTPUT)) {
        return nullptr;
    }
    LUM_ENSURE(m_pDigitalOutputs[digitalOutput] != NULL);
    return m_pDigitalOutputs[digitalOutput].get();
}

LUM_RETVAL LumDigitalOutputCtrlImpl::initialise() {
    for (unsigned i = 0; i < MAX_NO_DIGITAL_OUTPUT; ++i) {
        const auto id = static_cast<DIGITAL_OUTPUT>(i);
        // These two ids get their own class but sit in the same table, so callers fetch them
        // through getDigitalOutput like the others.
        if (id == DO_OD_MEASURE_REF || id == DO_OD_MEASURE_OD) {
            m_pDigitalOutputs[i] = std::make_unique<LumODModuleImpl>(this, id);
        } else {
            m_pDigitalOutputs[i] = std::make_unique<LumDigitalOutputImpl>(this, id);
        }
        // A failure ends the set-up here, with the ids after this one left untouched.
        if (m_pDigitalOutputs[i]->initialise() != LUM_OK) {
            LUM_LOG_ERROR(0, L"Failed initialising digital output. ID = %u", i);
            return LUM_ERROR;
        }
    }
    LUM_INVARIANT();
    return LUM_OK;
}
