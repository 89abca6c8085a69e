#pragma once
// One wash station as its callers see it. The two stations are no singleton:
// they are reached through the wash holder. Requests only store the caller as
// the station's one report receiver and queue an event on the station's
// thread; the outcome comes through WashCbif.
#include "classinvariant.h"

class AppSettings;
class ERHError;
class WashCbif;

class Wash : public ClassInvariant {
public:
    ~Wash() override = default;

    // Flushes the station (event 10210).
    virtual void inFlush(WashCbif* pCaller) = 0;
    // Reads the wash ini file on the caller's thread; null on success.
    virtual ERHError* inInitialise(WashCbif* pCaller, AppSettings* settings) = 0;
    // A wash cycle without the strip check (event 10220); keeps the receiver.
    virtual void inStartWashCycle() = 0;
    // Washes the strip in front of the station (event 10205).
    virtual void inWashStrip(WashCbif* pCaller) = 0;
    // Washes the needle (event 10218).
    virtual void inWashNeedle(WashCbif* pCaller) = 0;
};
