#pragma once
// Events of the temperature regulation (package 16).
#include "oxf/OMEvent.h"

class ERHError;

class evStartRegulation : public OMModelEvent<1606> {};
class evStopRegulation : public OMModelEvent<1607> {};

// A failed sensor read or Peltier write. The record belongs to whoever takes
// the event.
class evTemperatureError : public OMModelEvent<1608> {
public:
    explicit evTemperatureError(ERHError* error) : error(error) {}
    ERHError* error;
};
