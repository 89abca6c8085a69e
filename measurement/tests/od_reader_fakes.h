#pragma once
// The OD reader's partners in its tests: a caller that records the reports,
// and a result calculation whose outcome the test chooses.
#include "support/fakeodcaller.h"

#include "OdResultCalculation.h"

#include "strip.h"

#include "reportlog.h"

#include <mutex>
#include <ostream>
#include <vector>

// Texts of the strip in gtest's failure messages.
inline void PrintTo(const OMString& text, std::ostream* out) {
    *out << '"' << text.getBuffer() << '"';
}

namespace meastest {

// What the reader handed to the calculation.
struct EvaluateCall {
    double sample;
    double cutOff;
    OdCutOffBounds bounds;
};

// Gives the chosen outcome and writes "Scripted" as both texts.
class ScriptedCalculation : public OdResultCalculation {
public:
    void setOutcome(OdResultOutcome outcome) {
        std::lock_guard lock(m_mutex);
        m_outcome = outcome;
    }
    std::vector<EvaluateCall> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    OdResultOutcome evaluate(Strip& strip, const OdCutOffBounds& bounds) const override {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({strip.getOdSample(), strip.getCutOff(), bounds});
        strip.setResult("Scripted");
        strip.setInterpretedResult("Scripted");
        return m_outcome;
    }

private:
    mutable std::mutex m_mutex;
    OdResultOutcome m_outcome = OdResultOutcome::ResultStored;
    mutable std::vector<EvaluateCall> m_calls;
};

} // namespace meastest
