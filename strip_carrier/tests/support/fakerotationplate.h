#pragma once
// A rotation plate for station tests: it registers itself as the plate
// singleton, holds the strips the test places at outer positions and records
// every other call in the call log (device "RotationPlate"). Calls that
// return a result give the scripted one (FakeDevice), by default success;
// queued requests report nothing by themselves. The plate stands at home:
// plate item i is at outer position i + 1.
//
//   FakeRotationPlate plate(dev.log());
//   Strip& strip = plate.placeStrip(12);   // owned by the plate
//   strip.setState(StripState::Wash1First);
#include "calllog.h"
#include "fakedevice.h"

#include "rotationplate.h"
#include "strip.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace sctest {

class FakeRotationPlate : public RotationPlate, public FakeDevice {
public:
    explicit FakeRotationPlate(CallLog& log);
    ~FakeRotationPlate() override;

    // A new strip at outer position 1 to 30 (replacing one there), owned by the plate.
    Strip& placeStrip(int outerPos);

    bool classInvariant() const override { return true; }
    void deleteAllStrips() override;
    int getNumberOfSteps() override;
    unsigned int getRotatorPosition() override;
    OMString getLastBarcode() override;
    // Not logged: the stations look often.
    Strip* getStripAtPosition(int outerPos) override;
    Strip* getStrip(int plateIndex) override;
    int getTimeslot() override;
    int inGetTotalProcessTime() override;
    ERHError* goHome() override;
    bool moveToFlushPosition() override;
    bool moveToFlushPosition2() override;
    ERHError* moveToMotorPosition(unsigned int position) override;
    bool setupServiceRun(const char* mask, const char* data, int size) override;
    ERHError* inInitialise(RotationPlateCbif* pCaller, AppSettings* settings) override;
    ERHError* moveToCakePosition() override;
    void setupTestPlate() override;
    ERHError* moveRelative(unsigned int steps, unsigned char direction) override;
    ERHError* moveStripSteps(int n) override;
    void inMoveOneStripStep(RotationPlateCbif* pCaller) override;
    void inRotateOneCake(RotationPlateCbif* pCaller) override;
    void inScanStrips(RotationPlateCbif* pCaller) override;
    void inGoHome(RotationPlateCbif* pCaller) override;
    ERHError* readBarcode() override;
    void decrementPosition() override;
    void inShake(RotationPlateCbif* pCaller) override;
    void inShakeAndStep(RotationPlateCbif* pCaller, int step) override;
    ERHError* placeCalibrationStrips(int position, bool withReference) override;
    ERHError* syncPosition() override;
    ERHError* moveStripStepsDir(int n, int direction) override;

    // The error code a failing ERHError* operation returns (11000 at first).
    void setErrorCode(int code) { m_errorCode.store(code); }

private:
    // Logs the call; a new record when its reply is a failure.
    ERHError* positioning(const std::string& op, std::vector<double> args);
    bool succeeds(const std::string& op, std::vector<double> args);

    std::mutex m_mutex;
    std::array<std::unique_ptr<Strip>, 30> m_strips; // by outer position - 1
    std::atomic<int> m_errorCode{11000};
};

} // namespace sctest
