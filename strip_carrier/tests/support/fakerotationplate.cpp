/*
 * Stands in for the rotation plate with thirty strip slots that only placeStrip and
 * deleteAllStrips change, so no move shifts a strip. Apart from the strip look-ups, each plate
 * operation here opens a Scope for its call; positioning turns a failed reply into an error
 * record, and succeeds turns it into false. m_mutex guards the slots alone: strips are handed out
 * and used after it is released.
 */
#include "fakerotationplate.h"

#include "erherror.h"

namespace sctest {

FakeRotationPlate::FakeRotationPlate(CallLog& log) : FakeDevice(log, "RotationPlate") {}

FakeRotationPlate::~FakeRotationPlate() = default;

Strip& FakeRotationPlate::placeStrip(int outerPos) {
    std::lock_guard lock(m_mutex);
    // at() throws std::out_of_range outside 1 to 30: position 31 gives index 30, and 0 gives -1,
    // which the cast makes a huge index.
    std::unique_ptr<Strip>& place = m_strips.at(static_cast<size_t>(outerPos - 1));
    // A strip already in this slot is destroyed here, so pointers and references to it must no
    // longer be used.
    place = std::make_unique<Strip>();
    place->setStripNumber(outerPos - 1);
    return *place;
}

ERHError* FakeRotationPlate::positioning(const std::string& op, std::vector<double> args) {
    // The temporary Scope lasts until the whole return expression is evaluated. The error code is
    // read at each failure, so setErrorCode takes effect from the next failing call.
    return Scope(*this, op, std::move(args)).ok() ? nullptr : new ERHError(m_errorCode.load(), 1, 0);
}

bool FakeRotationPlate::succeeds(const std::string& op, std::vector<double> args) {
    return Scope(*this, op, std::move(args)).ok();
}

void FakeRotationPlate::deleteAllStrips() {
    Scope call(*this, "deleteAllStrips", {});
    std::lock_guard lock(m_mutex);
    for (auto& strip : m_strips) {
        strip.reset();
    }
}

int FakeRotationPlate::getNumberOfSteps() {
    Scope call(*this, "getNumberOfSteps", {});
    return static_cast<int>(call.value(0));
}

unsigned int FakeRotationPlate::getRotatorPosition() {
    Scope call(*this, "getRotatorPosition", {});
    return static_cast<unsigned int>(call.value(0));
}

OMString FakeRotationPlate::getLastBarcode() {
    Scope call(*this, "getLastBarcode", {});
    return OMString();
}

Strip* FakeRotationPlate::getStripAtPosition(int outerPos) {
    std::lock_guard lock(m_mutex);
    // Unlike placeStrip, a position out of range gives null, just as an empty slot does.
    return outerPos >= 1 && outerPos <= 30 ? m_strips[static_cast<size_t>(outerPos - 1)].get() : nullptr;
}

Strip* FakeRotationPlate::getStrip(int plateIndex) {
    // Index 11 is outer position 12; index -1 becomes position 0 and so gives null.
    return getStripAtPosition(plateIndex + 1);
}

int FakeRotationPlate::getTimeslot() {
    Scope call(*this, "getTimeslot", {});
    return static_cast<int>(call.value(0));
}

int FakeRotationPlate::inGetTotalProcessTime() {
    Scope call(*this, "inGetTotalProcessTime", {});
    return static_cast<int>(call.value(0));
}

ERHError* FakeRotationPlate::goHome() {
    return positioning("goHome", {});
}

bool FakeRotationPlate::moveToFlushPosition() {
    return succeeds("moveToFlushPosition", {});
}

bool FakeRotationPlate::moveToFlushPosition2() {
    return succeeds("moveToFlushPosition2", {});
}

ERHError* FakeRotationPlate::moveToMotorPosition(unsigned int position) {
    return positioning("moveToMotorPosition", {static_cast<double>(position)});
}

bool FakeRotationPlate::setupServiceRun(const char* /*mask*/, const char* /*data*/, int size) {
    // Only the size is passed on for the log; mask and data are dropped.
    return succeeds("setupServiceRun", {static_cast<double>(size)});
}

ERHError* FakeRotationPlate::inInitialise(RotationPlateCbif* /*pCaller*/, AppSettings* /*settings*/) {
    return positioning("inInitialise", {});
}

ERHError* FakeRotationPlate::moveToCakePosition() {
    return positioning("moveToCakePosition", {});
}

void FakeRotationPlate::setupTestPlate() {
    Scope call(*this, "setupTestPlate", {});
}

ERHError* FakeRotationPlate::moveRelative(unsigned int steps, unsigned char direction) {
    return positioning("moveRelative", {static_cast<double>(steps), static_cast<double>(direction)});
}

ERHError* FakeRotationPlate::moveStripSteps(int n) {
    return positioning("moveStripSteps", {static_cast<double>(n)});
}

void FakeRotationPlate::inMoveOneStripStep(RotationPlateCbif* /*pCaller*/) {
    // The reply is not looked at and the caller is not called back, so a scripted failure changes
    // nothing for the code under test.
    Scope call(*this, "inMoveOneStripStep", {});
}

void FakeRotationPlate::inRotateOneCake(RotationPlateCbif* /*pCaller*/) {
    Scope call(*this, "inRotateOneCake", {});
}

void FakeRotationPlate::inScanStrips(RotationPlateCbif* /*pCaller*/) {
    Scope call(*this, "inScanStrips", {});
}

void FakeRotationPlate::inGoHome(RotationPlateCbif* /*pCaller*/) {
    Scope call(*this, "inGoHome", {});
}

ERHError* FakeRotationPlate::readBarcode() {
    // Gives success or failure only: getLastBarcode still returns an empty string afterwards.
    return positioning("readBarcode", {});
}

void FakeRotationPlate::decrementPosition() {
    Scope call(*this, "decrementPosition", {});
}

void FakeRotationPlate::inShake(RotationPlateCbif* /*pCaller*/) {
    Scope call(*this, "inShake", {});
}

void FakeRotationPlate::inShakeAndStep(RotationPlateCbif* /*pCaller*/, int step) {
    Scope call(*this, "inShakeAndStep", {static_cast<double>(step)});
}

ERHError* FakeRotationPlate::placeCalibrationStrips(int position, bool withReference) {
    // The flag is passed on as 1 or 0. No strip is created, so a look-up finds only what
    // placeStrip put there.
    return positioning("placeCalibrationStrips", {static_cast<double>(position), withReference ? 1.0 : 0.0});
}

ERHError* FakeRotationPlate::syncPosition() {
    return positioning("syncPosition", {});
}

ERHError* FakeRotationPlate::moveStripStepsDir(int n, int direction) {
    return positioning("moveStripStepsDir", {static_cast<double>(n), static_cast<double>(direction)});
}

} // namespace sctest
