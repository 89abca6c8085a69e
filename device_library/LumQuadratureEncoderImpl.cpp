/*
 * Checks the link to the owner on each counter call and reports LUM_OK; the motor classes take
 * their counts from the board's own encoder objects instead.
 */
#include "LumQuadratureEncoderImpl.h"

#include "LumContract.h"

LumQuadratureEncoderImpl::LumQuadratureEncoderImpl(CbifQuadratureEncoder* owner)
    : m_pCbQuadratureEncoder(owner) {}

bool LumQuadratureEncoderImpl::classInvariant() {
    LUM_ASSERT(this != 0);
    LUM_ASSERT(m_pCbQuadratureEncoder != 0);
    return true;
}

LUM_RETVAL LumQuadratureEncoderImpl::getCounter(unsigned int& /*counter*/) {
    LUM_INVARIANT();
    return LUM_OK;
}

LUM_RETVAL LumQuadratureEncoderImpl::setCounter(unsigned int /*counter*/) {
    LUM_INVARIANT();
    return LUM_OK;
}
