#pragma once
// The clean system as the session sees it; the one implementation object
// registers itself as the singleton. Requests store the caller as the one
// report receiver and queue an event; the outcome comes through
// CleanSystemCbIf. The implementation brings its own class invariant.
#include "singleton.h"

#include <atomic>

class AppSettings;
class CleanSystemCbIf;
class ERHError;

class CleanSystem {
public:
    virtual ~CleanSystem() { singleton::withdraw(m_pInstance, this); }
    CleanSystem(const CleanSystem&) = delete;
    CleanSystem& operator=(const CleanSystem&) = delete;

    static CleanSystem* instance() { return singleton::get(m_pInstance); }

    // Change of the wash buffer (event 18808).
    virtual void inChangeWashBuffer(CleanSystemCbIf* pCaller) = 0;
    // Reads the level sensors on the caller's thread; null when all are good.
    virtual ERHError* checkLiquidLevels() = 0;
    // Checks the levels, then flushes the system (event 18803), or reports
    // the failed check (event 18804).
    virtual void inFlushSystem(CleanSystemCbIf* pCaller) = 0;
    // The wash buffer in use, from the wash-buffer file; 1 when unreadable.
    virtual int readWashBufferFile() = 0;
    // Takes the wash-buffer file name and sets the valves, on the caller's
    // thread; null on success.
    virtual ERHError* inInitialise(AppSettings* settings) = 0;
    // Rinse of the system (event 18807).
    virtual void inRinseSystem(CleanSystemCbIf* pCaller) = 0;
    // Sets the wash-buffer selection valves.
    virtual void setWashBufferValves(bool value) = 0;
    // Wash of the needles (event 18805 with the flag).
    virtual void inWashNeedles(CleanSystemCbIf* pCaller, bool skipLevelCheck) = 0;

protected:
    CleanSystem() { singleton::enrol(m_pInstance, this); }

private:
    static inline std::atomic<CleanSystem*> m_pInstance{nullptr};
};
