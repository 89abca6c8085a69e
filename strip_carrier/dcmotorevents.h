#pragma once
// Event of the DC-motor thread (package 200).
#include "oxf/OMEvent.h"

class LumDCMotor;

// One timed run: the pump (not owned), its output level and its time in ms.
class evRunDCMotor : public OMModelEvent<20001> {
public:
    evRunDCMotor() = default;
    evRunDCMotor(LumDCMotor* motor, unsigned int speed, unsigned int time)
        : motor(motor), speed(speed), time(time) {}
    LumDCMotor* motor = nullptr;
    unsigned int speed = 0;
    unsigned int time = 0;
};
