#pragma once
// The analyse process for plate and session tests: registers itself as the
// singleton and records every call it is given, as
// "setRunParameters(30,152,12)", "setOperator(Anna)", "inStartAnalyse".
// init returns null unless a result was set with setInitResult.
#include "analyte.h"
#include "erherror.h"

#include <mutex>
#include <string>
#include <vector>

namespace sctest {

class FakeAnalyte : public Analyte {
public:
    FakeAnalyte() = default;
    ~FakeAnalyte() override { delete m_initResult; }

    bool classInvariant() const override { return true; }
    ERHError* init(AnalyteCbif* pCaller, AppSettings*) override {
        std::lock_guard lock(m_mutex);
        m_caller = pCaller;
        m_calls.push_back("init");
        ERHError* result = m_initResult;
        m_initResult = nullptr;
        return result;
    }
    void setOperator(OMString name) override { record("setOperator(" + std::string(name.getBuffer()) + ")"); }
    void setRunParameters(int timeslot, int nofSteps, int firstStripPos) override {
        record("setRunParameters(" + std::to_string(timeslot) + "," + std::to_string(nofSteps) + "," +
               std::to_string(firstStripPos) + ")");
    }
    void setTemperatureOk(int ok) override { record("setTemperatureOk(" + std::to_string(ok) + ")"); }
    void inStartAnalyse() override { record("inStartAnalyse"); }
    void inStartServiceRun(SswRunCmd*) override { record("inStartServiceRun"); }
    void inStopAnalyse() override { record("inStopAnalyse"); }

    // The next init returns result (the caller takes it over).
    void setInitResult(ERHError* result) {
        std::lock_guard lock(m_mutex);
        m_initResult = result;
    }
    AnalyteCbif* caller() const {
        std::lock_guard lock(m_mutex);
        return m_caller;
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void record(std::string text) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(text));
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    AnalyteCbif* m_caller = nullptr;
    ERHError* m_initResult = nullptr;
};

} // namespace sctest
