#pragma once
// The dispense station as its callers see it; the one implementation object
// registers itself as the singleton.
#include "oxf/OMString.h"
#include "singleton.h"

#include <atomic>

class AppSettings;
class DispenseCbif;
class DispenseFlushCbif;
class DispProcessDesc;
class ERHError;

class Dispense {
public:
    virtual ~Dispense() { singleton::withdraw(m_pInstance, this); }
    Dispense(const Dispense&) = delete;
    Dispense& operator=(const Dispense&) = delete;

    static Dispense* instance() { return singleton::get(m_pInstance); }

    // Flushes both needles (event 11417); switchMediaValve: whether the
    // wash-buffer valve DO_VALVE_WB_MEDIA_SELECTION4 is switched meanwhile.
    // Ends with exactly one of flushDone / flushFailed.
    virtual void inFlushNeedles(DispenseFlushCbif* pCaller, bool switchMediaValve) = 0;
    // The radial position that keeps the arm clear of the opening lid.
    virtual int getRadialDoorOpenPos() = 0;
    // The outer plate position (1 to 30) of the station.
    virtual int getStationPosition() = 0;
    // Reads the dispense configuration on the caller's thread; null on success.
    virtual ERHError* inInitialise(DispenseCbif* pCaller, AppSettings* settings) = 0;
    // The process description to use from now on (event 11404).
    virtual void inSetDispProcessDesc(DispProcessDesc* desc) = 0;
    virtual void setConfigFileName(OMString name) = 0;
    // Handles the strip now at the station (event 11403).
    virtual void inProcessStrip() = 0;
    // Stops dispensing (event 11410).
    virtual void inStop() = 0;

protected:
    Dispense() { singleton::enrol(m_pInstance, this); }

private:
    static inline std::atomic<Dispense*> m_pInstance{nullptr};
};
