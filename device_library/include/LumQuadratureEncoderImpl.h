#pragma once
// An encoder of the device library; it serves no device, so its counter
// operations change nothing.
#include "LumQuadratureEncoder.h"

class CQuadratureEncoder;

class LumQuadratureEncoderImpl : public LumQuadratureEncoder {
public:
    ~LumQuadratureEncoderImpl() override = default;

    // LUM_OK, counter unchanged.
    LUM_RETVAL getCounter(unsigned int& counter) override;
    // LUM_OK.
    LUM_RETVAL setCounter(unsigned int counter) override;

protected:
    explicit LumQuadratureEncoderImpl(CbifQuadratureEncoder* owner);
    bool classInvariant() override;

private:
    CbifQuadratureEncoder* m_pCbQuadratureEncoder;
    CQuadratureEncoder* m_pQuadratureEncoder = nullptr; // never set
};
