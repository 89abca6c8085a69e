#pragma once
// The analyse process: steps the scanned strips through their time slots.
//
//   Idle --evStartAnalyse / flush needles--> FlushingNeedles
//   FlushingNeedles --evFlushDone / home, first strip to dispense, step start--> Analysing[StationsWorking]
//   Analysing:
//     CheckingTemperature --tm(15000) / trWaitForTemperature--> CheckingTemperature
//     CheckingTemperature --evTemperatureOk / trStartStep--> StationsWorking
//     StationsWorking: five regions, each working -> done (dispense also
//       Dispensing --evStopAnalyse / inStop--> StoppingDispense --evDispenseStopped--> DispenseDone,
//       a done report ahead of the stopped one taken in StoppingDispense);
//       the last done region's completion / trShakeAndStep --> ShakingAndStepping
//     ShakingAndStepping --evShakeDone--> WaitingForDispense
//     WaitingForDispense --tm(100) / trPollDispenseReady--> WaitingForDispense
//     WaitingForDispense --evDispenseReady / stepTimer--> StepFinished
//     StepFinished --evNextStep [prNextStep] / trCheckTemperature--> CheckingTemperature
//     StepFinished --evNextStep [else] / trFinishRun--> Idle
//     any substate: evStopAnalyse re-enters the substate from its history;
//       evAnalyseError --> Aborting, or / trAbort --> Idle when no station works
//   Aborting: the dispense told to stop, waits (tm(60000) at most) for the
//     stations of the step, the plate's move or the dispense's ready report;
//     then / trAbort --> Idle (further errors meanwhile are reported after it)
//   Idle --evStartServiceRun / home, place service strips, first strip to dispense--> ServiceRunning
//     (a chain of completion transitions and station waits, ending in Idle)
//   Idle --evAnalyseError / trAbort--> Idle; late station reports are dropped
//
// The station callbacks run on the stations' threads and only queue events;
// the dispense-ready report sets a flag that the 100 ms poll reads.
//
// One statechart in three files: AnalyteImpl.cpp the set-up, the top level
// and the step loop; AnalyteStations.cpp the station reports, the regions
// of StationsWorking and the abort; AnalyteService.cpp the service runs.
#include "AnalyteCbif.h"
#include "SswRunCmd.h"
#include "analyte.h"
#include "dispensecbif.h"
#include "dispenseflushcbif.h"
#include "driercbif.h"
#include "rotationplatecbif.h"
#include "washcbif.h"

#include "OpticalAnalyteCbif.h"

#include "erherror.h"

#include "oxf/OMString.h"
#include "oxf/OMThread.h"
#include "plareactive.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class DispProcessDesc;
class Strip;

class AnalyteImpl : public OMThread,
                    public PLAReactive,
                    public DispenseCbif,
                    public Analyte,
                    public DrierCbif,
                    public OpticalAnalyteCbif,
                    public WashCbif,
                    public RotationPlateCbif {
public:
    enum class State {
        None,
        Idle,
        FlushingNeedles,
        Analysing,
        ServiceRunning,
        // Analysing
        CheckingTemperature,
        StationsWorking,
        ShakingAndStepping,
        WaitingForDispense,
        StepFinished,
        // regions of StationsWorking
        Dispensing,
        StoppingDispense,
        DispenseDone,
        Measuring,
        MeasureDone,
        Washing1,
        Wash1Done,
        Washing2,
        Wash2Done,
        Drying,
        DryingDone,
        // ServiceRunning
        ServiceStarting,
        ServiceMeasuringFirst,
        ServiceMeasuringSecond,
        ServiceMeasured,
        ServiceToDispense,
        ServiceDispensing,
        ServiceDispensed,
        ServiceBarcodeRead,
        ServiceNoBarcode,
        ServiceWashing1,
        ServiceToWash2,
        ServiceWashing2,
        ServiceToDrier,
        ServiceDrying,
        ServiceDone,
        // a root state: an abort waits for the stations
        Aborting
    };
    enum Region { kDispenseRegion, kOdRegion, kWash1Region, kWash2Region, kDrierRegion, kRegions };

    static constexpr int16_t kTemperatureTimeout = 1;
    static constexpr int16_t kDispenseTimeout = 2;
    static constexpr int16_t kAbortTimeout = 3;
    static constexpr uint32_t kTemperaturePollMs = 15000;
    static constexpr uint32_t kDispensePollMs = 100;
    // The longest wait of an abort for the stations to end their work.
    static constexpr uint32_t kAbortWaitMs = 60000;
    // The first step that keeps a time slot and needs the temperature.
    static constexpr int kFirstTimedStep = 31;

    static constexpr int kErrorStepOverrun = 6000;
    static constexpr int kErrorTemperature = 21000;
    static constexpr int kErrorInit = 22000;
    // The new run number could not be stored: the run is refused.
    static constexpr int kErrorRunNumber = 22001;
    static constexpr int kErrorServicePosition = 3003;

    explicit AnalyteImpl(OMThread* activeContext = nullptr);
    ~AnalyteImpl() override;

    // Analyte (caller's thread)
    bool classInvariant() const override;
    ERHError* init(AnalyteCbif* pCaller, AppSettings* settings) override;
    void setOperator(OMString name) override;
    void setRunParameters(int timeslot, int nofSteps, int firstStripPosition) override;
    void setTemperatureOk(int ok) override;
    void inStartAnalyse() override;
    void inStartServiceRun(SswRunCmd* pCmd) override;
    void inStopAnalyse() override;

    // DispenseCbif
    void icDispenseError(ERHError* error) override;
    void icDispenseFinished() override;
    void icDispenseStopped() override;
    void icDispenseStationReady() override;
    // The needle flush's receiver (a part of its own: WashCbif has a
    // flushDone of the same signature).
    DispenseFlushCbif* getFlushCbif() { return &m_flushPart; }
    void flushFailed(ERHError* error);
    void flushDoneOfNeedles();
    // WashCbif
    void flushDone() override;
    void washError2(ERHError* error) override;
    void washError3(ERHError* error) override;
    void wash1Done() override;
    void washError(ERHError* error) override;
    void wash2Done() override;
    void needleWashDone() override;
    // DrierCbif
    void drierError(ERHError* error) override;
    void dryDone() override;
    void rinseAtDryPosDone() override;
    void rinseDone() override;
    // OpticalAnalyteCbif
    void icOpticalAnalyteError(ERHError* error) override;
    void icOpticalAnalyteFinishedAck() override;
    void icOpticalAnalyteStopped() override;
    // RotationPlateCbif
    void icRotationPlateError(ERHError* error) override;
    void icRotateOneDone() override;
    void icMoveOneStripStepDone() override;
    void icScanStripsDone() override;
    void icScanStripsWarning(ERHError* error) override;
    void icRotateToHomeDone() override;
    void icShakeDone() override;

    // Enters Idle and starts the thread.
    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override { return static_cast<int>(m_rootState.load()); }

    // For the observers: the root state, the substate of Analysing or
    // ServiceRunning, and a region's state.
    State getRootState() const { return m_rootState.load(); }
    State getSubState() const;
    State getRegionState(Region region) const { return m_regions[region].load(); }

    // --- plain getters and setters ---
    AnalyteCbif* getItsAnalyteCbif() const { return itsAnalyteCbif.load(); }
    void setItsAnalyteCbif(AnalyteCbif* p) { itsAnalyteCbif.store(p); }
    int getDispenseReady() const { return m_dispenseReady.load(); }
    void setDispenseReady(int v) { m_dispenseReady.store(v); }
    int getFirstStripPosition() const { return m_firstStripPosition.load(); }
    void setFirstStripPosition(int v) { m_firstStripPosition.store(v); }
    OMString getConfigFileName() const { return m_configFileName; }
    void setConfigFileName(const OMString& v) { m_configFileName = v; }
    int getMaxTempWait() const { return m_maxTempWait; }
    void setMaxTempWait(int v) { m_maxTempWait = v; }
    OMString getOperator() const;
    OMString getRunNoFileName() const { return m_runNoFileName; }
    void setRunNoFileName(const OMString& v) { m_runNoFileName = v; }
    int getRunNr() const { return m_runNr.load(); }
    void setRunNr(int v) { m_runNr.store(v); }
    uint32_t getStepStartTime() const { return m_stepStartTime; }
    void setStepStartTime(uint32_t v) { m_stepStartTime = v; }
    uint32_t getTempWaitStart() const { return m_tempWaitStart; }
    void setTempWaitStart(uint32_t v) { m_tempWaitStart = v; }
    int getStep() const;
    void setStep(int v);
    int getTemperatureOk() const { return m_temperatureOk.load(); }
    int getNofSteps() const { return m_nofSteps.load(); }
    void setNofSteps(int v) { m_nofSteps.store(v); }
    int getTimeslot() const { return m_timeslot.load(); }
    uint32_t getAbortWaitMs() const { return m_abortWaitMs; }
    void setAbortWaitMs(uint32_t v) { m_abortWaitMs = v; }
    void setTimeslot(int v) { m_timeslot.store(v); }

    // "YYYY-MM-DD HH:MM" of the given local time.
    static OMString prDateText(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute);
    static OMString prTwoDigits(unsigned value);

private:
    // --- statechart ---
    int dispatchIdle();
    int dispatchFlushingNeedles();
    int dispatchAnalysing();
    int dispatchStationsWorking();
    int dispatchAborting();
    int dispatchServiceRunning();
    int takeServiceCompletion();

    void enterIdle();
    void enterFlushingNeedles();
    void enterAnalysing(State sub);
    void exitAnalysing();
    void enterAnalysingSub(State sub, bool fromHistory = false);
    void exitAnalysingSub();
    // fromHistory: every region in the state it was left in.
    void enterStationsWorking(bool fromHistory);
    void exitStationsWorking();
    void enterRegion(Region region, State s);
    void exitRegion(Region region);
    bool allOtherRegionsDone(Region region) const;
    static bool isDoneState(State s);
    void enterService(State sub);
    void enterServiceSub(State sub);
    void exitServiceSub();
    void exitService();
    static bool hasCompletion(State s);
    // evAnalyseError in Idle or FlushingNeedles: / trAbort --> Idle.
    int abortToIdle();
    // From one substate of Analysing to the next: exit, the action (none
    // when null), entry.
    int toSubstate(void (AnalyteImpl::*action)(), State next);

    // --- actions (analyse thread) ---
    void trStartDispenseFlush();
    void trRotateToHome();
    void trMoveFirstStepToDispenseStation();
    void trStartStep();
    void trStopDispense();
    void trShakeAndStep();
    void trPollDispenseReady();
    void stepTimer();
    bool prNextStep();
    void trCheckTemperature();
    void trWaitForTemperature();
    void trFinishRun();
    void trAbort(ERHError* error);
    // An error of a run under way: the stations end their work first.
    void prBeginAbort(ERHError* error, bool fromStation);
    // True when the stations, the plate and the dispense the abort waits for are done.
    bool prAbortMayEnd() const;
    void prEndAbort();
    // Date, operator and run number into every finished valid strip.
    void prMarkFinishedStrips();
    // The service run's own copy of the command, and its dispense
    // description handed to the dispense.
    void trTakeServiceCommand(const SswRunCmd& cmd);
    void trStartService();
    void trPrepareServiceMeasurement();
    void trMeasureSecondServiceStrip();
    void trMoveStripSteps(int n);
    void trReadServiceBarcode();
    void prSetFirstStripState(int state);
    void prServiceRunEnd();
    // True when the new number is stored.
    bool prUpdateRunNumber();

    // Queues evAnalyseError; the record is deleted when the queue refuses it.
    void raise(ERHError* error, bool fromStation = false);
    void raise(int code) { raise(new ERHError(code, 1, 0)); }
    void queue(OMEvent* event);
    // The station callbacks: an error that ended the station's work, a
    // report queued after the invariant check, a report never asked for.
    void stationError(ERHError* error);
    void report(OMEvent* event);
    void unexpectedReport();
    void setRunFlag(bool on);

    static constexpr int kPlatePositions = 30;

    std::atomic<AnalyteCbif*> itsAnalyteCbif{nullptr};
    SswRunCmd m_serviceCmd; // the running service run's own copy; analyse thread only
    std::atomic<int> m_dispenseReady{0};
    std::atomic<int> m_firstStripPosition{0};
    OMString m_configFileName{"Analyse.ini"};
    int m_maxTempWait = 880000;
    OMString m_operator; // guarded by the thread base's lock
    OMString m_runNoFileName{"Nand Store/MCU/RunNr/Runnr.txt"};
    std::atomic<int> m_runNr{-1};
    uint32_t m_stepStartTime = 0;
    uint32_t m_tempWaitStart = 0;
    int m_step = 0; // guarded by the thread base's lock
    std::atomic<int> m_temperatureOk{1};
    std::atomic<int> m_nofSteps{0};
    std::atomic<int> m_timeslot{0};
    // evAnalyseError queued and not yet taken: a service run's completion
    // transitions wait for it instead of moving the plate on.
    std::atomic<int> m_pendingErrors{0};

    // The abort under way (analyse thread only): its error, the station
    // failures that ended a station's work on the step, and the errors that
    // came meanwhile, reported after it.
    std::unique_ptr<ERHError> m_abortError;
    int m_abortStationErrors = 0;
    uint32_t m_abortWaitMs = kAbortWaitMs;
    std::vector<std::unique_ptr<ERHError>> m_lateErrors;

    // The service runs' dispense descriptions: the dispense keeps the pointer,
    // so the one before the current one is kept as well.
    std::unique_ptr<DispProcessDesc> m_serviceDesc;
    std::unique_ptr<DispProcessDesc> m_previousServiceDesc;

    class FlushPart : public DispenseFlushCbif {
    public:
        explicit FlushPart(AnalyteImpl& owner) : m_owner(owner) {}
        void flushFailed(ERHError* error) override { m_owner.flushFailed(error); }
        void flushDone() override { m_owner.flushDoneOfNeedles(); }

    private:
        AnalyteImpl& m_owner;
    };
    FlushPart m_flushPart{*this};

    // Written by the analyse thread only; atomic for the observers.
    std::atomic<State> m_rootState{State::None};
    std::atomic<State> m_analysingState{State::None};
    State m_analysingHistory = State::None;
    std::atomic<State> m_regions[kRegions];
    State m_regionHistory[kRegions] = {State::None, State::None, State::None, State::None, State::None};
    std::atomic<State> m_serviceState{State::None};
};
