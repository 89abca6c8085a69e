#pragma once
// The partners of the two calibrations in their tests: a turning plate whose
// rotator follows the absolute and relative moves, an OD reader whose sample
// and cut-off OD come from a model the test gives, and recording callers.
// Requests go into the shared journal ("Plate.moveRelative(1024,1)",
// "OD.inStartMeasurement(11)") and the reader answers on the responder
// thread, as scripted per request (rctest::Behaviour).
#include "fakestations.h"
#include "support/recordingcallbacks.h"

#include <functional>
#include <map>
#include <utility>

namespace caltest {

class CalibPlate : public rctest::FakeTurningPlate {
public:
    using FakeTurningPlate::FakeTurningPlate;

    // The call-th call of op (moveToMotorPosition, moveRelative) from now
    // on fails with code.
    void failRotatorCall(const std::string& op, int call, int code) {
        std::lock_guard lock(m_rotatorMutex);
        m_rotatorFailures[op] = {m_rotatorCalls[op] + call, code};
    }
    void setRotatorPosition(unsigned int position) {
        std::lock_guard lock(m_rotatorMutex);
        m_rotator = position;
    }

    unsigned int getRotatorPosition() override {
        std::lock_guard lock(m_rotatorMutex);
        return m_rotator;
    }
    ERHError* moveToMotorPosition(unsigned int position) override {
        log("moveToMotorPosition(" + std::to_string(position) + ")");
        std::lock_guard lock(m_rotatorMutex);
        if (const int code = failure("moveToMotorPosition")) {
            return new ERHError(code, 1, 0);
        }
        m_rotator = position;
        return nullptr;
    }
    ERHError* moveRelative(unsigned int steps, unsigned char direction) override {
        log("moveRelative(" + std::to_string(steps) + "," + std::to_string(direction) + ")");
        std::lock_guard lock(m_rotatorMutex);
        if (const int code = failure("moveRelative")) {
            return new ERHError(code, 1, 0);
        }
        m_rotator = direction != 0 ? m_rotator + steps : m_rotator - steps;
        return nullptr;
    }

private:
    int failure(const std::string& op) {
        const int call = ++m_rotatorCalls[op];
        const auto it = m_rotatorFailures.find(op);
        return it != m_rotatorFailures.end() && it->second.first == call ? it->second.second : 0;
    }

    std::mutex m_rotatorMutex;
    unsigned int m_rotator = 0;
    std::map<std::string, int> m_rotatorCalls;
    std::map<std::string, std::pair<int, int>> m_rotatorFailures; // op -> (call, code)
};

// Sample and cut-off OD (OD units) of one OD measurement.
struct OdReading {
    double sample = 0.0;
    double cutOff = 0.0;
};

// The OD reader at outer position 15. A reference measurement (state 10)
// gives LED 31000, 32000 and reference 21000, 22000 and the status the test
// chose (valid at first), an OD measurement (state 11) the model's reading;
// both move the strip to its next state, as the reader does.
class CalibOd : public OpticalAnalyte, public rctest::StationBase {
public:
    using Model = std::function<OdReading()>;

    CalibOd(rctest::Journal& j, rctest::Responder& r, RotationPlate& plate)
        : StationBase(j, r, "OD"), m_plate(plate) {}
    void setModel(Model model) {
        std::lock_guard lock(m_modelMutex);
        m_model = std::move(model);
    }
    void setReferenceStatus(int status) { m_referenceStatus.store(status); }

    bool classInvariant() const override { return true; }
    ERHError* inInitialise(OpticalAnalyteCbif*, AppSettings*) override { return initResult("inInitialise"); }
    ERHError* inReadCutOffQualityCheck() override { return nullptr; }
    void setServiceMode(int) override {}
    void inStartMeasurement(OpticalAnalyteCbif* pCaller) override {
        Strip* strip = m_plate.getStripAtPosition(15);
        const std::string at = strip != nullptr ? std::to_string(strip->getState()) : "-";
        if (strip != nullptr && strip->getState() == StripState::FirstOd) {
            strip->setLed1(31000);
            strip->setLed2(32000);
            strip->setRef1(21000);
            strip->setRef2(22000);
            strip->setStatus(m_referenceStatus.load());
            strip->setState(StripState::SecondOd);
        } else if (strip != nullptr && strip->getState() == StripState::SecondOd) {
            OdReading reading;
            {
                std::lock_guard lock(m_modelMutex);
                if (m_model) {
                    reading = m_model();
                }
            }
            strip->setOdSample(reading.sample);
            strip->setCutOff(reading.cutOff);
            strip->setState(StripState::Finished);
        }
        answer(
            "inStartMeasurement(" + at + ")", [pCaller] { pCaller->icOpticalAnalyteFinishedAck(); },
            [pCaller](ERHError* e) { pCaller->icOpticalAnalyteError(e); });
    }
    void inStop() override { log("inStop"); }

private:
    RotationPlate& m_plate;
    std::mutex m_modelMutex;
    Model m_model;
    std::atomic<int> m_referenceStatus{StripStatus::Valid};
};

} // namespace caltest
