#pragma once
// The analyse process (run control) as the rotation plate sees it: a scan or
// a service set-up hands it the parameters of the coming run. The one
// implementation object registers itself as the singleton.
#include "singleton.h"

#include <atomic>

class Analyte {
public:
    virtual ~Analyte() { singleton::withdraw(m_pInstance, this); }
    Analyte(const Analyte&) = delete;
    Analyte& operator=(const Analyte&) = delete;

    static Analyte* instance() { return singleton::get(m_pInstance); }

    // Stores the time slot (seconds), the number of analysis steps and the
    // first strip position (plate index + 1, 0 when none) for the next run.
    virtual void setRunParameters(int timeslot, int nofSteps, int firstStripPos) = 0;

protected:
    Analyte() { singleton::enrol(m_pInstance, this); }

private:
    static inline std::atomic<Analyte*> m_pInstance{nullptr};
};
