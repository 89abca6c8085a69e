#pragma once
// Recording fakes of the stations a sequence drives: the dispense station,
// a wash station and the drier. Each request is logged in the call log on
// the caller's thread ("Wash1.inFlush()", "Dispense.inFlushNeedles(1)") and
// answered on the station's own thread, as the real stations do: with its
// done report, or, when its scripted reply is a failure, with its error
// report and a record (code, 1, 0):
//
//   FakeWash wash1(dev.log(), 1);
//   wash1.script("inFlush", {{LUM_ERROR, 7000}}); // the next flush: washError(7000,1,0)
//   wash1.holdAnswers("inFlush");                 // answers wait...
//   wash1.releaseAnswers("inFlush");              // ...and go out now
//
// The other operations are logged and return success (null); they report
// nothing. The fakes are framework threads: list them in waitForIdle.
// FakeDispenseStation and FakeDrier register themselves as the singleton.
#include "calllog.h"
#include "fakedevice.h"

#include "dispense.h"
#include "drier.h"
#include "wash.h"

#include "oxf/OMThread.h"
#include "plareactive.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class ERHError;

namespace sctest {

class FakeStation : public OMThread, public PLAReactive, public FakeDevice {
public:
    FakeStation(CallLog& log, std::string name);
    // Answers not yet sent are dropped.
    ~FakeStation() override;

    // From now on the answers of op are kept back.
    void holdAnswers(const std::string& op);
    // Sends the answers kept back, in their order, and ends the hold.
    void releaseAnswers(const std::string& op);
    // Waits (real time) until n answers of op are kept back.
    bool waitForHeldAnswers(const std::string& op, size_t n,
                            std::chrono::milliseconds limit = CallLog::kWaitLimit) const;

    int dispatchEvent(OMEventId id) override;

protected:
    using Answer = std::function<void()>;
    // Starts the thread: the last thing the most-derived constructor does.
    void startAnswering();
    // Logs the request; its answer follows on the station's thread: done, or
    // failed with a new record when the scripted reply is a failure (its
    // value is the error code).
    void request(const std::string& op, std::vector<double> args, Answer done,
                 std::function<void(ERHError*)> failed);

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, bool> m_holding;
    std::map<std::string, std::vector<Answer>> m_held;
};

class FakeWash final : public Wash, public FakeStation {
public:
    // Logged as "Wash<number>".
    FakeWash(CallLog& log, int number);
    ~FakeWash() override { stopThread(); } // before this part goes

    bool classInvariant() const override { return true; }
    void inFlush(WashCbif* pCaller) override;
    ERHError* inInitialise(WashCbif* pCaller, AppSettings* settings) override;
    void inStartWashCycle() override;
    // Answered by wash1Done or wash2Done.
    void inWashStrip(WashCbif* pCaller) override;
    void inWashNeedle(WashCbif* pCaller) override;

private:
    const int m_number;
};

class FakeDrier final : public Drier, public FakeStation {
public:
    explicit FakeDrier(CallLog& log);
    ~FakeDrier() override { stopThread(); } // before this part goes

    bool classInvariant() const override { return true; }
    ERHError* inInitialise(DrierCbif* pCaller, AppSettings* settings) override;
    void inDryStripNow(DrierCbif* pCaller) override;
    void inRinseAtDryPos(DrierCbif* pCaller) override;
    void inDryStrip(DrierCbif* pCaller) override;
    void inRinse(DrierCbif* pCaller) override;
};

class FakeDispenseStation final : public Dispense, public FakeStation {
public:
    // getRadialDoorOpenPos gives radialDoorOpenPos unless a value is scripted.
    explicit FakeDispenseStation(CallLog& log, int radialDoorOpenPos = 0);
    ~FakeDispenseStation() override { stopThread(); } // before this part goes

    void inFlushNeedles(DispenseFlushCbif* pCaller, bool switchMediaValve) override;
    int getRadialDoorOpenPos() override;
    int getStationPosition() override;
    ERHError* inInitialise(DispenseCbif* pCaller, AppSettings* settings) override;
    void inSetDispProcessDesc(DispProcessDesc* desc) override;
    void setConfigFileName(OMString name) override;
    void inProcessStrip() override;
    void inStop() override;

private:
    const int m_radialDoorOpenPos;
};

} // namespace sctest
