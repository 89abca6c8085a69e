/*
 * Lets a test stand in for the receivers that modules report to and check which callbacks came.
 * Each class joins one callback interface with a ReportLog base of its own, and each override
 * turns its call into one entry: a plain report hands its name to add, one that carries an
 * ERHError hands name and record to addError. The texts are string literals, so renaming a
 * callback leaves the old text in the log until the literal is changed as well.
 */
#pragma once
// Recording fakes of the callback interfaces: each report goes into the
// fake's ReportLog (error records are taken over and deleted).
//
//   FakeWashCbif receiver;
//   station.inWashStrip(&receiver);
//   ASSERT_TRUE(receiver.waitForCount(1));
//   EXPECT_EQ(receiver.texts(), (std::vector<std::string>{"wash1Done"}));
#include "reportlog.h"

#include "cleansystemcbif.h"
#include "dcmotorcbif.h"
#include "dispensecbif.h"
#include "dispenseflushcbif.h"
#include "driercbif.h"
#include "rotationplatecbif.h"
#include "washcbif.h"

namespace sctest {

// No override here uses addError: dcMotorFailed carries no error record, so a failure shows up in
// the log by name alone.
class FakeDCMotorCbIf : public DCMotorCbIf, public ReportLog {
public:
    void dcMotorFailed() override { add("dcMotorFailed"); }
    void dcMotorDone() override { add("dcMotorDone"); }
};

class FakeDispenseFlushCbif : public DispenseFlushCbif, public ReportLog {
public:
    void flushFailed(ERHError* error) override { addError("flushFailed", error); }
    void flushDone() override { add("flushDone"); }
};

class FakeDispenseCbif : public DispenseCbif, public ReportLog {
public:
    void icDispenseError(ERHError* error) override { addError("icDispenseError", error); }
    void icDispenseFinished() override { add("icDispenseFinished"); }
    void icDispenseStopped() override { add("icDispenseStopped"); }
    void icDispenseStationReady() override { add("icDispenseStationReady"); }
};

class FakeDrierCbif : public DrierCbif, public ReportLog {
public:
    void drierError(ERHError* error) override { addError("drierError", error); }
    void dryDone() override { add("dryDone"); }
    void rinseAtDryPosDone() override { add("rinseAtDryPosDone"); }
    void rinseDone() override { add("rinseDone"); }
};

// The three error callbacks keep separate texts, so a test can tell which one came. flushDone
// reads the same here as in FakeDispenseFlushCbif; only the fake asked tells the two apart.
class FakeWashCbif : public WashCbif, public ReportLog {
public:
    void flushDone() override { add("flushDone"); }
    void washError2(ERHError* error) override { addError("washError2", error); }
    void washError3(ERHError* error) override { addError("washError3", error); }
    void wash1Done() override { add("wash1Done"); }
    void washError(ERHError* error) override { addError("washError", error); }
    void wash2Done() override { add("wash2Done"); }
    void needleWashDone() override { add("needleWashDone"); }
};

class FakeCleanSystemCbIf : public CleanSystemCbIf, public ReportLog {
public:
    void icWashBufferChanged() override { add("icWashBufferChanged"); }
    void icSystemFlushed() override { add("icSystemFlushed"); }
    void icCleanSystemError(ERHError* error) override { addError("icCleanSystemError", error); }
    void icSystemRinsed() override { add("icSystemRinsed"); }
    void icNeedlesWashed() override { add("icNeedlesWashed"); }
};

class FakeRotationPlateCbif : public RotationPlateCbif, public ReportLog {
public:
    void icRotationPlateError(ERHError* error) override { addError("icRotationPlateError", error); }
    void icRotateOneDone() override { add("icRotateOneDone"); }
    void icMoveOneStripStepDone() override { add("icMoveOneStripStepDone"); }
    void icScanStripsDone() override { add("icScanStripsDone"); }
    // A warning goes through addError too, because it brings an ERHError that has to be taken over
    // like that of an error.
    void icScanStripsWarning(ERHError* error) override { addError("icScanStripsWarning", error); }
    void icRotateToHomeDone() override { add("icRotateToHomeDone"); }
    void icShakeDone() override { add("icShakeDone"); }
};

} // namespace sctest
