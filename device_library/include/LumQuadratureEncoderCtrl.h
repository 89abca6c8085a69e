#pragma once
// Control singleton of the quadrature encoders.
#include "LumBase.h"
#include "LumQuadratureEncoder.h"
#include "LumTypes.h"

class LumQuadratureEncoderCtrl : public LumBase {
public:
    ~LumQuadratureEncoderCtrl() override;

    // The control, null before LumAPI::initialise has created it.
    static LumQuadratureEncoderCtrl* instance();

    // Null: no encoder object exists.
    virtual LumQuadratureEncoder* getQuadratureEncoder(QUADRATURE_ENCODER quadratureEncoder) = 0;
    virtual LUM_RETVAL initialise() = 0;

protected:
    LumQuadratureEncoderCtrl();

private:
    static LumQuadratureEncoderCtrl* m_pInstance;
};
