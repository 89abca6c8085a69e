#pragma once
// Events of the rotation plate (package 226). Each is queued by a request
// operation on the caller's thread and handled on the plate's own thread.
#include "oxf/OMEvent.h"

class ERHError;
class RotationPlateCbif;

class evShake : public OMModelEvent<22601> {
public:
    evShake() = default;
    explicit evShake(RotationPlateCbif* caller) : caller(caller) {}
    RotationPlateCbif* caller = nullptr;
};

// 22602 is not used.

class evMoveOneStripStep : public OMModelEvent<22603> {
public:
    evMoveOneStripStep() = default;
    explicit evMoveOneStripStep(RotationPlateCbif* caller) : caller(caller) {}
    RotationPlateCbif* caller = nullptr;
};

class evScanStrips : public OMModelEvent<22604> {
public:
    evScanStrips() = default;
    explicit evScanStrips(RotationPlateCbif* caller) : caller(caller) {}
    RotationPlateCbif* caller = nullptr;
};

// Hands an error to the current receiver; the receiver takes the record over.
class evRotationPlateFailed : public OMModelEvent<22605> {
public:
    evRotationPlateFailed() = default;
    explicit evRotationPlateFailed(ERHError* error) : error(error) {}
    ERHError* error = nullptr;
};

class evRotateOneCake : public OMModelEvent<22606> {
public:
    evRotateOneCake() = default;
    explicit evRotateOneCake(RotationPlateCbif* caller) : caller(caller) {}
    RotationPlateCbif* caller = nullptr;
};

class evGoHome : public OMModelEvent<22607> {};

class evShakeAndStep : public OMModelEvent<22608> {
public:
    evShakeAndStep() = default;
    evShakeAndStep(RotationPlateCbif* caller, int step) : caller(caller), step(step) {}
    RotationPlateCbif* caller = nullptr;
    int step = 0;
};
