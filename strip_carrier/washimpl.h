#pragma once
// One wash station: a needle head on a Z motor, a suction pump, a buffer-feed
// pump, a wash valve and a share of the waste pump. It washes the strip at
// its plate position, flushes its lines and washes its needles. Each pump
// runs on a DC-motor thread of its own; the station counts the end reports
// of the runs it started to go on.
//
//   Initial --[completion]--> Idle
//   Idle --evWashStrip / trWashStrip--> WaitSuckDry1
//   Idle --evStartWashCycle / prCheckWashCycleStrip, prStartFill--> WaitFill1
//   Idle --evFlush / prMoveToFlushPos, prStartFlushPumps (moved only)--> Flush1
//   Idle --evWashNeedle / prStartNeedleWash--> NeedleRinse1
//   Idle: evWashFailed / prReportError; evWashPumpDone (late report)
//   WashingStrip:  WaitSuckDry1 -pump-> WaitSuckDry2 -pump / prStartFill (down only)->
//                  WaitFill1 -pump-> WaitFill2 -pump-> WaitFill3
//                  -pump / prSetNextStripState, prEndWashStrip-> Idle
//                  (evWashZDown taken in WaitSuckDry1/2)
//   WashingNeedle: NeedleRinse1 -pump-> NeedleRinse2 -pump-> NeedleRinse3
//                  -pump / prMoveToFlushPos-> NeedleSoak
//                  -tm(washReactionTime) / prStartNeedleSuction-> NeedleSuck1
//                  -pump-> NeedleSuck2 -pump / prEndNeedleWash-> Idle
//   Flushing:      Flush1 -pump-> Flush2 -pump-> Flush3 -pump / prEndFlush-> Idle
//   WashingStrip --evNothingToWash / prNotifyDone--> Idle
//   each composite --evWashFailed / prReportError--> Idle
//
// In a pump step with the wash valve open the valve closes when the feed
// pump's report comes, whichever report that is. The valve opens, and the
// feed starts, only while the step's suction pumps have not failed. After a
// failed sequence the station stops its feed and suction pumps and closes
// the valve before it reports the error. Reports of runs that an
// aborted sequence started are dropped, so they never advance the next one.
#include "dcmotorcbif.h"
#include "wash.h"

#include "oxf/OMString.h"
#include "oxf/OMThread.h"
#include "plareactive.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class DCMotorThread;
class LumDCMotor;
class LumStepperMotor;
class Strip;

class WashImpl : public OMThread, public PLAReactive, public Wash, public DCMotorCbIf {
public:
    // The statechart's one state word: the active leaf (Idle has no parent).
    enum class State {
        None,
        Initial,
        Idle,
        WaitSuckDry1,
        WaitSuckDry2,
        WaitFill1,
        WaitFill2,
        WaitFill3,
        NeedleRinse1,
        NeedleRinse2,
        NeedleRinse3,
        NeedleSoak,
        NeedleSuck1,
        NeedleSuck2,
        Flush1,
        Flush2,
        Flush3
    };
    // The composite a leaf belongs to.
    enum class Composite { None, WashingStrip, WashingNeedle, Flushing };
    static Composite compositeOf(State state);

    // The station's pumps, as the reports name them.
    enum Pump : int { kFeed = 0, kSuction = 1, kWaste = 2, kPumpCount = 3 };

    static constexpr int16_t kSoakTimeout = 1;
    static constexpr int kErrorWash = 8000;
    static constexpr int kErrorInit = 8001;
    static constexpr int kErrorValve1Missing = 7000;
    static constexpr int kZRamp = 1500;
    static constexpr int kZSpeed = 500;
    static constexpr uint32_t kStation2WaitMs = 12000;
    static constexpr uint32_t kPumpStartGapMs = 10;

    // stationNr 1 or 2; activeContext is ignored (the station has its own thread).
    explicit WashImpl(int stationNr, OMThread* activeContext = nullptr);
    ~WashImpl() override;

    // Wash
    bool classInvariant() const override;
    void inFlush(WashCbif* pCaller) override;
    ERHError* inInitialise(WashCbif* pCaller, AppSettings* settings) override;
    void inStartWashCycle() override;
    void inWashStrip(WashCbif* pCaller) override;
    void inWashNeedle(WashCbif* pCaller) override;

    // DCMotorCbIf, on the reporting DC-motor thread.
    void dcMotorFailed() override;
    void dcMotorDone() override;

    // Reactive part: the DC-motor threads first, then the statechart and
    // the station's thread.
    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override { return static_cast<int>(m_state); }

    State getState() const { return m_state; }

    // Plain getters and setters (the relation setters only store the pointer).
    int getDryZPos() const { return m_dryZPos; }
    void setDryZPos(int v) { m_dryZPos = v; }
    int getFillZpos() const { return m_fillZpos; }
    void setFillZpos(int v) { m_fillZpos = v; }
    int getFlushSucktime() const { return m_flushSucktime; }
    void setFlushSucktime(int v) { m_flushSucktime = v; }
    int getFlushWashtime() const { return m_flushWashtime; }
    void setFlushWashtime(int v) { m_flushWashtime = v; }
    int getStationNr() const { return m_stationNr; }
    void setStationNr(int v) { m_stationNr = v; }
    OMString getConfigFileName() const { return m_configFileName; }
    void setConfigFileName(const OMString& v) { m_configFileName = v; }
    int getZRamp() const { return m_zRamp; }
    void setZRamp(int v) { m_zRamp = v; }
    int getZSpeed() const { return m_zSpeed; }
    void setZSpeed(int v) { m_zSpeed = v; }
    int getStationPosition() const { return m_stationPosition; }
    void setStationPosition(int v) { m_stationPosition = v; }
    int getSucktime() const { return m_sucktime; }
    void setSucktime(int v) { m_sucktime = v; }
    int getWashReactionTime() const { return m_washReactionTime; }
    void setWashReactionTime(int v) { m_washReactionTime = v; }
    int getWashtime() const { return m_washtime; }
    void setWashtime(int v) { m_washtime = v; }
    int getWastePumpTime() const { return m_wastePumpTime; }
    void setWastePumpTime(int v) { m_wastePumpTime = v; }
    int getZFlushPos() const { return m_zFlushPos; }
    void setZFlushPos(int v) { m_zFlushPos = v; }
    int getZHomePos() const { return m_zHomePos; }
    void setZHomePos(int v) { m_zHomePos = v; }
    int getZWashNeedlePos() const { return m_zWashNeedlePos; }
    void setZWashNeedlePos(int v) { m_zWashNeedlePos = v; }
    int getDcWashSpeed() const { return m_dcWashSpeed; }
    void setDcWashSpeed(int v) { m_dcWashSpeed = v; }
    int getDcWasteSuckSpeed() const { return m_dcWasteSuckSpeed; }
    void setDcWasteSuckSpeed(int v) { m_dcWasteSuckSpeed = v; }
    int getFlushWastePumpTime() const { return m_flushWastePumpTime; }
    void setFlushWastePumpTime(int v) { m_flushWastePumpTime = v; }
    Strip* getItsStrip() const { return itsStrip; }
    void setItsStrip(Strip* p) { itsStrip = p; }
    LumDCMotor* getItsWashBufferFeed() const { return itsWashBufferFeed; }
    void setItsWashBufferFeed(LumDCMotor* p) { itsWashBufferFeed = p; }
    DCMotorThread* getItsWashBufferFeedThread() const { return itsWashBufferFeedThread.get(); }
    WashCbif* getItsWashCbif() const { return itsWashCbif.load(); }
    void setItsWashCbif(WashCbif* p) { itsWashCbif.store(p); }
    LumDCMotor* getItsWashSuction() const { return itsWashSuction; }
    void setItsWashSuction(LumDCMotor* p) { itsWashSuction = p; }
    DCMotorThread* getItsWashSuctionThread() const { return itsWashSuctionThread.get(); }
    LumDCMotor* getItsWastePump() const { return itsWastePump; }
    void setItsWastePump(LumDCMotor* p) { itsWastePump = p; }
    DCMotorThread* getItsWastePumpThread() const { return itsWastePumpThread.get(); }
    LumStepperMotor* getItsZMotor() const { return itsZMotor; }
    void setItsZMotor(LumStepperMotor* p) { itsZMotor = p; }

private:
    // The request's checks; stores the receiver. False for a null caller
    // (nothing is queued then).
    bool takeCaller(WashCbif* pCaller);
    // Idempotent: the start-up and every initialisation start them.
    void startPumpThreads();
    // Logs the failed initialisation; a new 8001.
    ERHError* initFailed();

    // --- actions (the station's thread) ---
    void trWashStrip();
    void prStartFill();
    void prCheckWashCycleStrip();
    void prSetNextStripState();
    void prEndWashStrip();
    void prNotifyDone();
    bool prMoveToFlushPos();
    void prStartFlushPumps();
    void prEndFlush();
    void prStartNeedleWash();
    void prStartNeedleSuction();
    void prEndNeedleWash();
    void prReportError();
    // Switches the wash valve; false when it failed. quiet: a failure is
    // logged only (the safe state after an error).
    bool setValve(bool open, bool quiet = false);
    // After a failed sequence, before its error is reported: the pumps the
    // station runs alone stop, then the wash valve closes if the sequence
    // opened it. The shared waste pump drains on to the end of its run.
    void prSafeState();

    // The plate's strip at m_stationPosition, null when none.
    Strip* stripAtStation() const;
    // Whether the strip is due for this station: processing state 2 or 6
    // (station 1), 3 or 7 (station 2), status valid.
    bool stripToWash(const Strip* strip) const;
    // wash1Done or wash2Done.
    void reportWashDone();
    // Suction and waste pump of the suck-dry phase and of the soak.
    void startSuctionPumps(int wasteTime, int suckTime);
    // Waste, suction, valve open, feed: the refill and flush pumps.
    void startFeedPumps(int wasteTime, int suckTime, int feedTime);
    void startPump(Pump pump, int level, int timeMs);
    // A move of the needles with m_zSpeed and m_zRamp; a failure is checked,
    // logged and queued as 8000. True when the needles got there.
    bool moveZ(int position, const char* failedCheck, const wchar_t* failureText);
    void raise(int code, int pump = -1);

    // A pump report taken off the queue: false when it belongs to a run of
    // an aborted sequence.
    bool takePumpReport(int pump);
    // Leaving a sequence on an error: the runs still going report late.
    void abandonRunningPumps();
    // Which of the three DC-motor threads calls (-1: none).
    int reportingPump() const;
    // A report in a pump step whose valve is open: the feed's closes it.
    void closeValveOnFeedReport();

    // --- statechart ---
    void enterState(State state);
    // Exit actions of the current leaf (the soak disarms its time-out).
    void exitState();
    int takeLeafTransition();
    int takeCompositeTransition();

    int m_dryZPos = 0;
    int m_fillZpos = 0;
    int m_flushSucktime = 0;
    int m_flushWashtime = 0;
    int m_stationNr;
    OMString m_configFileName;
    int m_zRamp = kZRamp;
    int m_zSpeed = kZSpeed;
    int m_stationPosition = 0;
    int m_sucktime = 0;
    int m_washReactionTime = 0;
    int m_washtime = 0;
    int m_wastePumpTime = 0;
    int m_zFlushPos = 0;
    int m_zHomePos = 0;
    int m_zWashNeedlePos = 0;
    int m_dcWashSpeed = 0;
    int m_dcWasteSuckSpeed = 0;
    int m_flushWastePumpTime = 0;

    Strip* itsStrip = nullptr;
    LumDCMotor* itsWashBufferFeed = nullptr;
    std::unique_ptr<DCMotorThread> itsWashBufferFeedThread;
    // Written by the requests (callers' threads), read by the reports.
    std::atomic<WashCbif*> itsWashCbif{nullptr};
    LumDCMotor* itsWashSuction = nullptr;
    std::unique_ptr<DCMotorThread> itsWashSuctionThread;
    LumDCMotor* itsWastePump = nullptr;
    std::unique_ptr<DCMotorThread> itsWastePumpThread;
    LumStepperMotor* itsZMotor = nullptr;

    State m_state = State::None;
    // Whether the strip wash's move down got there (its refill needs it).
    bool m_atDryZPos = false;
    // The wash valve was opened by the running sequence and not closed since.
    bool m_valveOpen = false;
    // Per pump: runs started and not yet reported, and how many of those an
    // aborted sequence left behind.
    std::array<int, kPumpCount> m_runsGoing{};
    std::array<int, kPumpCount> m_lateRuns{};
};
