#pragma once
// The analyse process as its callers see it: the session starts, stops and
// feeds runs, the rotation plate hands it the parameters of the coming run
// after a scan or a service set-up. The one implementation object registers
// itself as the singleton.
//
// Every operation runs on the caller's thread; the in... operations only
// change fields and queue an event, the outcome comes through the
// AnalyteCbif given to init.
#include "classinvariant.h"
#include "oxf/OMString.h"
#include "singleton.h"

#include <atomic>

class AnalyteCbif;
class AppSettings;
class ERHError;
class SswRunCmd;

class Analyte : public ClassInvariant {
public:
    ~Analyte() override { singleton::withdraw(m_pInstance, this); }
    Analyte(const Analyte&) = delete;
    Analyte& operator=(const Analyte&) = delete;

    static Analyte* instance() { return singleton::get(m_pInstance); }

    // Keeps the receiver, reads the analyse ini and initialises the five
    // stations; null, or a new record the caller owns.
    virtual ERHError* init(AnalyteCbif* pCaller, AppSettings* settings) = 0;
    // The operator of the coming run.
    virtual void setOperator(OMString name) = 0;
    // Stores the time slot (seconds), the number of analysis steps and the
    // first strip position (plate index + 1, 0 when none) for the next run.
    virtual void setRunParameters(int timeslot, int nofSteps, int firstStripPos) = 0;
    // 1 while the incubation temperature is in range, 0 otherwise; from the
    // regulation's thread, at any time.
    virtual void setTemperatureOk(int ok) = 0;
    virtual void inStartAnalyse() = 0;
    // The command is not owned.
    virtual void inStartServiceRun(SswRunCmd* pCmd) = 0;
    // The run ends after the step under way.
    virtual void inStopAnalyse() = 0;

protected:
    Analyte() { singleton::enrol(m_pInstance, this); }

private:
    static inline std::atomic<Analyte*> m_pInstance{nullptr};
};
