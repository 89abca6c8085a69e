/*
 * Hands out the quadrature encoder objects by id and makes one control reachable through
 * instance(). The constructor registers the object and the destructor clears the entry, so
 * instance() can return null.
 */
#include "LumQuadratureEncoderCtrlImpl.h"

#include "LumContract.h"

LumQuadratureEncoderCtrl* LumQuadratureEncoderCtrl::m_pInstance = nullptr;

LumQuadratureEncoderCtrl::LumQuadratureEncoderCtrl() {
    m_pInstance = this;
}

LumQuadratureEncoderCtrl::~LumQuadratureEncoderCtrl() {
    // A control that was replaced by a newer one must not clear the newer one's entry.
    if (m_pInstance == this) {
        m_pInstance = nullptr;
    }
}

LumQuadratureEncoderCtrl* LumQuadratureEncoderCtrl::instance() {
    return m_pInstance;
}

bool LumQuadratureEncoderCtrlImpl::classInvariant() {
    LUM_ASSERT(this != NULL);
    for (unsigned i = 0; i < MAX_NO_QUADRATURE_ENCODER; ++i) {
        LUM_ASSERT(m_pQuadratureEncoders[i] != NULL);
    }
    return true;
}

LumQuadratureEncoder*
LumQuadratureEncoderCtrlImpl::getQuadratureEncoder(QUADRATURE_ENCODER quadratureEncoder) {
    LUM_INVARIANT();
    if (!LUM_REQUIRE(quadratureEncoder < MAX_NO_QUADRATURE_ENCODER)) {
        return nullptr;
    }
    LUM_ENSURE(m_pQuadratureEncoders[quadratureEncoder] != NULL);
    return m_pQuadratureEncoders[quadratureEncoder].get();
}

LUM_RETVAL LumQuadratureEncoderCtrlImpl::initialise() {
    return LUM_OK;
}
