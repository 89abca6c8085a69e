#pragma once
// The drier as its callers see it; the one implementation object registers
// itself as the singleton. Requests only store the caller as the drier's one
// report receiver and queue an event on the drier's thread; the outcome comes
// through DrierCbif.
#include "classinvariant.h"
#include "singleton.h"

#include <atomic>

class AppSettings;
class DrierCbif;
class ERHError;

class Drier : public ClassInvariant {
public:
    ~Drier() override { singleton::withdraw(m_pInstance, this); }

    static Drier* instance() { return singleton::get(m_pInstance); }

    // Reads the drier's ini file on the caller's thread; null on success.
    virtual ERHError* inInitialise(DrierCbif* pCaller, AppSettings* settings) = 0;
    // Drying without the initial wait (event 609).
    virtual void inDryStripNow(DrierCbif* pCaller) = 0;
    // Rinse with the needle at the drying position (event 604).
    virtual void inRinseAtDryPos(DrierCbif* pCaller) = 0;
    // Dries the strip in front of the drier (event 601).
    virtual void inDryStrip(DrierCbif* pCaller) = 0;
    // Rinse (event 606).
    virtual void inRinse(DrierCbif* pCaller) = 0;

protected:
    Drier() { singleton::enrol(m_pInstance, this); }

private:
    static inline std::atomic<Drier*> m_pInstance{nullptr};
};
