#pragma once
// The drier: a needle head on a Z motor above the plate, a suction pump, the
// shared waste pump, the water feed, the suction valve and the suction-needle
// valve. It dries the strip at its plate position and rinses its needles,
// each pump run on a DC-motor thread of its own.
//
//   Idle --evDryStrip / trDryStrip--> Drying1           (also evDryStripNow / trDryStripNow)
//   Drying1 --evDryDone / prDryDone--> Idle               (nothing to dry)
//   Drying1 --evDrierPumpDone--> Drying2 --evDrierPumpDone / next strip state, prDryDone--> Idle
//   Idle --evRinseAtDryPos / rinse height, rinse pumps--> RinsingAtDryPos[Rinse1]
//     Rinse1 --pump--> Rinse2 --pump--> Rinse3 --pump / home, prRinseDone--> Idle
//   Idle --evRinse / needle-wash height, rinse pumps--> Rinsing[NeedleRinse1]
//     NeedleRinse1 --pump / needle valve off--> NeedleRinse2 --pump--> NeedleRinse3
//     NeedleRinse3 --pump / close suction, rinse height--> NeedleSoak
//     NeedleSoak --tm(washReactionTime) / soak suction, open suction--> NeedleSuck1
//     NeedleSuck1 --pump--> NeedleSuck2 --pump / home, prNeedleRinseDone--> Idle
//   Idle, Drying1, Drying2, RinsingAtDryPos, Rinsing: evDrierFailed / prReportError --> Idle
//
// A failure is queued as evDrierFailed and taken at the next event; a
// sequence that has raised one ends with that error only, never with its done
// report as well.
#include "dcmotorcbif.h"
#include "drier.h"

#include "oxf/OMString.h"
#include "oxf/OMThread.h"
#include "plareactive.h"

#include <atomic>
#include <cstdint>
#include <memory>

class DCMotorThread;
class LumDCMotor;
class LumStepperMotor;
class Strip;

class DrierImpl : public OMThread, public PLAReactive, public Drier, public DCMotorCbIf {
public:
    // The leaf states; Rinse1..3 lie in RinsingAtDryPos, NeedleRinse1..NeedleSuck2 in Rinsing.
    enum class State {
        None,
        Idle,
        Drying1,
        Drying2,
        RinsingAtDryPos,
        Rinse1,
        Rinse2,
        Rinse3,
        Rinsing,
        NeedleRinse1,
        NeedleRinse2,
        NeedleRinse3,
        NeedleSoak,
        NeedleSuck1,
        NeedleSuck2
    };
    static constexpr int16_t kSoakTimeout = 1;
    static constexpr uint32_t kDryWaitMs = 5000;
    static constexpr uint32_t kNeedleValveWaitMs = 50;

    static constexpr int kErrorPump = 8000;
    static constexpr int kErrorInit = 8001;
    static constexpr int kErrorDevice = 9000;

    // activeContext is ignored: the drier always runs on its own thread.
    explicit DrierImpl(OMThread* activeContext = nullptr);
    ~DrierImpl() override;

    // Drier
    bool classInvariant() const override;
    ERHError* inInitialise(DrierCbif* pCaller, AppSettings* settings) override;
    void inDryStripNow(DrierCbif* pCaller) override;
    void inRinseAtDryPos(DrierCbif* pCaller) override;
    void inDryStrip(DrierCbif* pCaller) override;
    void inRinse(DrierCbif* pCaller) override;

    // DCMotorCbIf (on the reporting DC-motor thread)
    void dcMotorFailed() override;
    void dcMotorDone() override;

    // Starts the three DC-motor threads, enters Idle and starts the thread.
    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override { return static_cast<int>(m_leafState); }

    State getTopState() const { return m_topState; }
    State getLeafState() const { return m_leafState; }

    // --- plain getters and setters ---
    int getWaitBeforeGoUpWithNeedle() const { return m_WaitBeforeGoUpWithNeedle; }
    void setWaitBeforeGoUpWithNeedle(int v) { m_WaitBeforeGoUpWithNeedle = v; }
    int getWaitBeforeOpenValve() const { return m_WaitBeforeOpenValve; }
    void setWaitBeforeOpenValve(int v) { m_WaitBeforeOpenValve = v; }
    int getDcSuctionSpeed() const { return m_dcSuctionSpeed; }
    void setDcSuctionSpeed(int v) { m_dcSuctionSpeed = v; }
    int getDcWaterFeedSpeed() const { return m_dcWaterFeedSpeed; }
    void setDcWaterFeedSpeed(int v) { m_dcWaterFeedSpeed = v; }
    int getDryZPos() const { return m_dryZPos; }
    void setDryZPos(int v) { m_dryZPos = v; }
    OMString getConfigFileName() const { return m_configFileName; }
    void setConfigFileName(const OMString& v) { m_configFileName = v; }
    int getZRamp() const { return m_zRamp; }
    void setZRamp(int v) { m_zRamp = v; }
    int getRinseFlushtime() const { return m_rinseFlushtime; }
    void setRinseFlushtime(int v) { m_rinseFlushtime = v; }
    int getRinseSucktime() const { return m_rinseSucktime; }
    void setRinseSucktime(int v) { m_rinseSucktime = v; }
    int getRinseWastetime() const { return m_rinseWastetime; }
    void setRinseWastetime(int v) { m_rinseWastetime = v; }
    int getZSpeed() const { return m_zSpeed; }
    void setZSpeed(int v) { m_zSpeed = v; }
    int getStationPosition() const { return m_stationPosition; }
    void setStationPosition(int v) { m_stationPosition = v; }
    int getSucktime() const { return m_sucktime; }
    void setSucktime(int v) { m_sucktime = v; }
    int getWashReactionTime() const { return m_washReactionTime; }
    void setWashReactionTime(int v) { m_washReactionTime = v; }
    int getZHomePos() const { return m_zHomePos; }
    void setZHomePos(int v) { m_zHomePos = v; }
    int getZRinsePos() const { return m_zRinsePos; }
    void setZRinsePos(int v) { m_zRinsePos = v; }
    int getZWashNeedlePos() const { return m_zWashNeedlePos; }
    void setZWashNeedlePos(int v) { m_zWashNeedlePos = v; }

    LumStepperMotor* getItsLumStepperMotor() const { return itsLumStepperMotor; }
    void setItsLumStepperMotor(LumStepperMotor* p) { itsLumStepperMotor = p; }
    DCMotorThread* getItsWasteDcMotorThread() const { return itsWasteDcMotorThread.get(); }
    DCMotorThread* getItsFlushDcMotorThread() const { return itsFlushDcMotorThread.get(); }
    DCMotorThread* getItsSucktionDcMotorThread() const { return itsSucktionDcMotorThread.get(); }
    DrierCbif* getItsDrierCbif() const { return itsDrierCbif.load(); }
    void setItsDrierCbif(DrierCbif* p) { itsDrierCbif.store(p); }
    Strip* getItsStrip() const { return itsStrip; }
    void setItsStrip(Strip* p) { itsStrip = p; }
    LumDCMotor* getItsSuctionDCMotor() const { return itsSuctionDCMotor; }
    void setItsSuctionDCMotor(LumDCMotor* p) { itsSuctionDCMotor = p; }
    LumDCMotor* getItsWasteDCMotor() const { return itsWasteDCMotor; }
    void setItsWasteDCMotor(LumDCMotor* p) { itsWasteDCMotor = p; }
    LumDCMotor* getItsWaterFeedDCMotor() const { return itsWaterFeedDCMotor; }
    void setItsWaterFeedDCMotor(LumDCMotor* p) { itsWaterFeedDCMotor = p; }

private:
    // --- statechart ---
    int dispatchRinsingAtDryPos();
    int dispatchRinsing();
    void enterIdle();
    void enterDrying1();
    void enterDrying2();
    void enterRinsingAtDryPos(State child);
    void exitRinsingAtDryPos();
    void enterRinsing(State child);
    void exitRinsing();
    void enterNeedleSoak();
    void exitNeedleSoak();
    // The leaf that is left by an event the composite takes.
    void exitRinsingChild();

    // --- actions (the drier's thread) ---
    void trDryStrip();
    void trDryStripNow();
    void dry(bool withWait);
    void prDryDone();
    void prSetNextStripState();
    bool prMoveToRinsePos();
    void prStartRinsePumps();
    void prStartNeedleRinse();
    void prStartNeedleSuction();
    bool prMoveHome();
    void prRinseDone();
    void prNeedleRinseDone();
    void prReportError();
    void prCloseSuctionValve();
    void prOpenSuctionValve();
    void prSetNeedleValve(bool on);
    // quiet: a failure is logged only (the safe state after an error).
    // False when the valve was not switched.
    bool setNeedleValve(bool on, bool quiet);
    void switchSuctionValve(bool open, bool quiet = false);
    // After a failed sequence, before its error is reported: the suction and
    // water-feed pumps stop, then the valves the sequence opened close. The
    // shared waste pump drains on to the end of its run.
    void prSafeState();
    // Whether a suction run of the step being started has failed already.
    bool suctionFailed();
    // Needle valve on and the water feed, while the suction runs.
    void startWaterFeed();

    // Checks the rinse pumps' threads and motors ("Require").
    void requireRinsePumps();
    // One Z move with m_zSpeed and m_zRamp; a failure is logged and raised.
    bool moveZ(int position, const wchar_t* failText, int errorCode);
    void startPump(DCMotorThread* thread, LumDCMotor* motor, int speed, int timeMs);
    // Queues evDrierFailed with a new record (1, 0).
    void raise(int errorCode);
    // Whether an error raised so far waits in the queue: a done report is
    // then left out, the error ends the sequence.
    bool errorPending() const { return m_pendingErrors.load() > 0; }
    // The checks of every request; stores the caller as the receiver.
    bool acceptRequest(DrierCbif* pCaller);

    int m_WaitBeforeGoUpWithNeedle = 0;
    int m_WaitBeforeOpenValve = 0;
    int m_dcSuctionSpeed = 0;
    int m_dcWaterFeedSpeed = 0;
    int m_dryZPos = 0;
    OMString m_configFileName;
    int m_zRamp = 1500;
    int m_rinseFlushtime = 0;
    int m_rinseSucktime = 0;
    int m_rinseWastetime = 0;
    int m_zSpeed = 500;
    int m_stationPosition = 0;
    int m_sucktime = 0;
    int m_washReactionTime = 0;
    int m_zHomePos = 0;
    int m_zRinsePos = 0;
    int m_zWashNeedlePos = 0;

    LumStepperMotor* itsLumStepperMotor = nullptr;
    std::unique_ptr<DCMotorThread> itsWasteDcMotorThread;
    // Written by the requests, read by the reports.
    std::atomic<DrierCbif*> itsDrierCbif{nullptr};
    std::unique_ptr<DCMotorThread> itsFlushDcMotorThread;
    Strip* itsStrip = nullptr;
    std::unique_ptr<DCMotorThread> itsSucktionDcMotorThread;
    LumDCMotor* itsSuctionDCMotor = nullptr;
    LumDCMotor* itsWasteDCMotor = nullptr;
    LumDCMotor* itsWaterFeedDCMotor = nullptr;

    State m_topState = State::None;
    State m_leafState = State::None;
    State m_rinsingAtDryPosSubState = State::None;
    State m_rinsingSubState = State::None;

    // evDrierFailed queued and not yet handed on (raised on any thread).
    std::atomic<int> m_pendingErrors{0};
    // Opened by the running sequence and not closed since.
    bool m_suctionValveOpen = false;
    bool m_needleValveOpen = false;
};
