#pragma once
// The encoder control: holds room for the two encoders and creates none.
#include "LumQuadratureEncoderCtrl.h"

#include <array>
#include <memory>

class LumQuadratureEncoderCtrlImpl : public LumQuadratureEncoderCtrl, public CbifQuadratureEncoder {
public:
    LumQuadratureEncoderCtrlImpl() = default;
    ~LumQuadratureEncoderCtrlImpl() override = default;

    LumQuadratureEncoder* getQuadratureEncoder(QUADRATURE_ENCODER quadratureEncoder) override;
    // Creates nothing; LUM_OK.
    LUM_RETVAL initialise() override;

protected:
    bool classInvariant() override;

private:
    std::array<std::unique_ptr<LumQuadratureEncoder>, MAX_NO_QUADRATURE_ENCODER> m_pQuadratureEncoders;
};
