#pragma once
// Quadrature encoder family. The control creates no encoder: the motors
// read their encoders through the controller access library themselves.
#include "LumBase.h"
#include "LumTypes.h"

class CbifQuadratureEncoder {
public:
    virtual ~CbifQuadratureEncoder() = default;
};

class LumQuadratureEncoder : public LumBase {
public:
    virtual LUM_RETVAL getCounter(unsigned int& counter) = 0;
    virtual LUM_RETVAL setCounter(unsigned int counter) = 0;
};
