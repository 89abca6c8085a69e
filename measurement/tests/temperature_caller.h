/*
 * Turns the regulation's callbacks into short texts and keeps them in order of arrival for a test
 * to compare. Callbacks can come on the module's thread while the test reads, so the list is
 * touched only inside with() of the shared Observed. Each new text is then announced with
 * changed(), for tests that wait on the reports.
 */
#pragma once
// A caller of the temperature regulation that records its reports as texts:
// "error 13002 (1, 0)", "stopped", "in", "out" (and "reserved").
#include "TemperatureMonitoringCbif.h"

#include "analog_fakes.h"

#include "erherror.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace meastest {

class RecordingTemperatureCaller : public TemperatureMonitoringCbif {
public:
    explicit RecordingTemperatureCaller(Observed& observed) : m_observed(observed) {}

    void icTemperatureError(ERHError* error) override {
        // Takes ownership, so the error is freed on return, after its code and parameters are
        // copied into the text.
        std::unique_ptr<ERHError> owned(error);
        add(error == nullptr
                ? "error null"
                : "error " + std::to_string(error->getErrorCode()) + " (" +
                      std::to_string(error->getParam1()) + ", " + std::to_string(error->getParam2()) + ")");
    }
    void icTemperatureReserved() override { add("reserved"); }
    void icRegulationStopped() override { add("stopped"); }
    void icTemperatureInRange() override { add("in"); }
    void icTemperatureOutOfRange() override { add("out"); }

    std::vector<std::string> reports() {
        return m_observed.with([&] { return m_reports; });
    }
    // The reports so far, forgotten.
    std::vector<std::string> take() {
        // Copying and clearing share one with(), so no report is lost between them.
        return m_observed.with([&] { return std::exchange(m_reports, {}); });
    }
    long count(const std::string& report) {
        const std::vector<std::string> all = reports();
        return static_cast<long>(std::count(all.begin(), all.end(), report));
    }

private:
    void add(const std::string& report) {
        m_observed.with([&] { m_reports.push_back(report); });
        m_observed.changed();
    }
    Observed& m_observed;
    std::vector<std::string> m_reports;
};

} // namespace meastest
