#pragma once
// The dispense station: a radial arm carrying two needles (the common needle
// on its Z motor, the conjugate needle on its own), a stepper pump that draws
// and delivers through the needle the pipette choice valve selects, and the
// needle wash with its water feed valve, dispense DC pump and waste pump. It
// pipettes the operations of the process description's pass that the strip
// at the station is due for, washes a needle where the list says so, and
// flushes both needles on request. The two DC pumps run on DC-motor threads
// of their own; the station counts their reports.
//
//   Starting --[completion]--> Idle
//   Idle: evStopDispense / icDispenseStopped; evSetDispProcessDesc / store;
//         evOperationsDone (nothing)
//   Idle --evProcessStrip / prStripInPlace--> ProcessingStrip.CheckingStrip
//   Idle --evFlushNeedles / needle 0, prFlushNeedles--> FlushingNeedles.FlushCommonFirstPump
//
//   ProcessingStrip (with history):
//     CheckingStrip --evStripInPlace--> NextOperation
//     NextOperation --[completion] / prNextOperation--> Operating
//     Operating --evOperationDone--> NextOperation
//     Operating --evDispensePumpDone--> WashingNeedle
//     WashingNeedle --evDispensePumpDone / trWashNeedleDone--> NextOperation
//     evStopDispense: leave the substate, stop requested, back in through the history
//     evDispenseStopped / stopped, ready --> Idle
//     evNoStripToDispense / finished, ready --> Idle
//     evOperationsDone, evIncubationRound / bookkeeping, finished, ready --> Idle
//     evOperationsDoneAfterWash / ready, bookkeeping --> Idle
//     evDispenseFailed / icDispenseError --> Idle
//
//   FlushingNeedles:
//     FlushCommonFirstPump --pump--> FlushCommonSecondPump
//       --pump / media valve off, end of wash, needle 1, prFlushNeedles--> FlushConjugateFirstPump
//       --pump--> FlushConjugateSecondPump
//       --pump / end of wash, media valve on, flushDone--> Idle
//     evDispenseFailed / flushFailed --> Idle
//
// A stop is acted on at the next decision (taking the next operation, the
// end of a needle wash); one still pending when a handling ends is
// acknowledged with icDispenseStopped on entering Idle, so it never reaches
// the next strip. A failed handling or flush stops the dispense pump, closes
// the water feed and switches the wash-buffer valve back before it reports. Reports of pump runs that a failed sequence left behind
// are dropped, so they never advance the next sequence.
#include "compensationtable.h"
#include "dcmotorcbif.h"
#include "dispense.h"
#include "dispwellpositions.h"

#include "plareactive.h"

#include "LumTypes.h"

#include "oxf/OMString.h"
#include "oxf/OMThread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class DCMotorThread;
class DispOperationDesc;
class LumDCMotor;
class LumStepperMotor;
class Strip;

class DispenseImpl : public OMThread, public PLAReactive, public Dispense, public DCMotorCbIf {
public:
    // Top-level state.
    enum class State { None, Starting, Idle, ProcessingStrip, FlushingNeedles };
    // Active leaf state (for Starting and Idle the state itself).
    enum class Leaf {
        None,
        Starting,
        Idle,
        CheckingStrip,
        NextOperation,
        Operating,
        WashingNeedle,
        FlushCommonFirstPump,
        FlushCommonSecondPump,
        FlushConjugateFirstPump,
        FlushConjugateSecondPump
    };
    // The two DC pumps, as the reports name them.
    enum Pump : int { kDispensePump = 0, kWastePump = 1, kPumpCount = 2 };

    static constexpr int kErrorInit = 5000;
    static constexpr int kErrorOperation = 5001;
    static constexpr int kErrorDevice = 5002;
    static constexpr int kStepsPerVolume = 512;
    static constexpr std::uint32_t kFlushSteps = 128000; // volume 250
    static constexpr int kDCPumpLevel = 65000;           // waste pump; the dispense pump runs 20000 lower
    static constexpr int kDispensePumpLevelBelow = 20000;
    static constexpr int kWasteOverrunWashMs = 500;
    static constexpr int kWasteOverrunFlushMs = 1000;

    // activeContext is ignored: the station has its own thread.
    explicit DispenseImpl(OMThread* activeContext = nullptr);
    ~DispenseImpl() override;

    // Dispense
    void inFlushNeedles(DispenseFlushCbif* pCaller, bool switchMediaValve) override;
    int getRadialDoorOpenPos() override;
    int getStationPosition() override;
    ERHError* inInitialise(DispenseCbif* pCaller, AppSettings* settings) override;
    void inSetDispProcessDesc(DispProcessDesc* desc) override;
    void setConfigFileName(OMString name) override;
    void inProcessStrip() override;
    void inStop() override;

    // DCMotorCbIf, on the reporting DC-motor thread.
    void dcMotorFailed() override;
    void dcMotorDone() override;

    // "this != 0": always true.
    virtual bool classInvariant() const;

    // The DC-motor threads first, then the statechart and the station's thread.
    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override { return static_cast<int>(m_leaf); }
    // An unconsumed failure still owns its record: it is deleted here.
    void eventNotConsumed(OMEvent* event) override;

    // --- state words (read them on the station's thread or once it is idle) ---
    State getState() const { return m_state; }
    Leaf getLeaf() const { return m_leaf; }
    Leaf getProcessingHistory() const { return m_processingHistory; }

    // --- parts and relations ---
    DCMotorThread* getItsDispensePumpThread() const { return itsDispensePumpThread.get(); }
    DCMotorThread* getItsWastePumpThread() const { return itsWastePumpThread.get(); }
    const DispWellPositions& getItsDispWellPositions() const { return *itsDispWellPositions; }
    const CompensationTable& getItsCompensationTable() const { return *itsCompensationTable; }
    DispProcessDesc* getItsDispProcessDesc() const { return itsDispProcessDesc; }
    Strip* getItsCurrentStrip() const { return itsCurrentStrip; }
    DispenseCbif* getItsDispenseCbif() const { return itsDispenseCbif.load(); }
    DispenseFlushCbif* getItsDispenseFlushCbif() const { return itsDispenseFlushCbif.load(); }

    // --- configuration ---
    OMString getConfigFileName() const { return m_configFileName; }
    OMString getCompensationFileName() const { return m_compensationFileName; }
    int getZZConOffset() const { return m_zZConOffset; }
    // The ini offsets; each move adds the working Z motor's reference position.
    int getZWellPos() const { return m_zWellPos; }
    int getZWashNeedlePos() const { return m_zWashNeedlePos; }
    int getXReferencePos() const { return m_xReferencePos; }
    int getZReferencePos() const { return m_zReferencePos; }
    int getZConReferencePos() const { return m_zConReferencePos; }
    int getPumpReferencePos() const { return m_pumpReferencePos; }
    bool getStopRequested() const { return m_stopRequested; }

private:
    // --- caller's thread ---
    // Logs the failure of the initialisation and makes its record.
    ERHError* initFailed();
    void startPumpThreads();

    // --- actions (station's thread) ---
    void prStripInPlace();
    void prNextOperation();
    void prSelectCommand(DispOperationDesc* pCmd);
    void prDispense(DispOperationDesc* pCmd);
    void prWashNeedle();
    void prStartWashNeedle();
    void trWashNeedleDone();
    bool prEndWashNeedle();
    void prFlushNeedles();
    bool prSetMediaValve(bool value);
    void prNextStripState();
    std::uint32_t prVolumeToSteps(std::int32_t volume);
    // A pump count of 1 to INT32_MAX; a correction that cancels the move, or
    // a count that wraps, would have the pump run for billions of steps.
    static bool fitsPump(std::int64_t steps, std::uint32_t& out);

    // The operation at index of the strip's list; null past the end or when
    // the state has none.
    DispOperationDesc* operationAt(int index) const;
    // Whether an operation follows the needle wash just taken (see the
    // look-ahead of the wash).
    bool operationAfterWash() const;
    int prGetWellPosition(int well) const { return itsDispWellPositions->wellPosition(well); }
    int needleOffset() const { return m_needle == 1 ? m_zZConOffset : 0; }
    LumStepperMotor* workingZMotor() const { return m_needle == 1 ? itsZConMotor : itsZMotor; }
    // The working Z motor's own reference: its up position, and what its
    // targets are offset by.
    int workingZReference() const { return m_needle == 1 ? m_zConReferencePos : m_zReferencePos; }
    // Sets the pipette choice valve for m_needle (active: common needle).
    bool setPipetteValve(const wchar_t* missingText, const wchar_t* failedText);
    // Sets the water feed valve of the needle wash. quiet: a failure is
    // logged only (the safe state after an error).
    bool setWaterFeed(bool active, bool quiet = false);
    // After a failed handling or flush, before its error is reported: the
    // dispense pump stops, then the water feed closes and the wash-buffer
    // valve is switched back if the sequence had switched them. The shared
    // waste pump drains on to the end of its run.
    void prSafeState();
    // The moves shared by the needle wash and the flush: radial to the wash,
    // working Z down, pump to its reference.
    bool moveIntoNeedleWash();
    void startPump(Pump pump, int level, int timeMs);
    void raise(int code, int pump = -1);

    // --- reports ---
    void reportFinished(bool closing);
    void reportReady();
    void reportStopped();
    void reportError();
    void reportFlushDone();
    void reportFlushFailed();
    // The record of the current evDispenseFailed, taken out of the event.
    ERHError* takeError();

    // --- pump reports ---
    bool takePumpReport(int pump);
    int reportingPump() const;

    // --- statechart ---
    void enterStarting();
    void exitStarting();
    void enterIdle();
    void enterProcessing(Leaf sub);
    void exitProcessing();
    void enterProcessingSub(Leaf sub);
    void exitProcessingSub();
    void enterFlushing(Leaf sub);
    void exitFlushing();
    int takeIdle();
    int takeProcessingSub();
    int takeProcessingStrip();
    int takeFlushSub();
    int takeFlushingNeedles();

    // --- attributes ---
    int m_commonNeedleFlushTime = 0;
    int m_zZConOffset = 0;
    int m_conjugateNeedleFlushTime = 0;
    int m_operationIndex = 0;
    OMString m_compensationFileName;
    int m_dcPumpLevel = kDCPumpLevel;
    int m_flushTime = 0;
    OMString m_configFileName;
    int m_needle = 0;
    int m_needleWashTime = 0;
    bool m_washWasLast = false;
    int m_pumpReferencePos = 0;
    int m_pumpOffset = 512;
    int m_pumpRamp = 0;
    int m_pumpSpeed = 0;
    // Written by the flush request (caller's thread), read by the flush.
    std::atomic<bool> m_switchMediaValve{true};
    int m_stationPosition = 0;
    bool m_stopRequested = false;
    int m_zWellPos = 0;
    int m_xReferencePos = 0;
    int m_xRamp = 2000;
    int m_xSpeed = 100;
    int m_zFastRamp = 0;
    int m_zFastSpeed = 0;
    int m_zReferencePos = 0;
    int m_zConReferencePos = 0;
    int m_zSlowRamp = 0;
    int m_zSlowSpeed = 0;
    int m_zWashNeedlePos = 0;
    // Switched by the running sequence and not switched back since.
    bool m_waterFeedOpen = false;
    bool m_mediaValveOff = false;

    // --- relations ---
    LumDCMotor* itsLumDCMotor = nullptr;
    Strip* itsCurrentStrip = nullptr;
    LumDCMotor* itsWastePump = nullptr;
    std::unique_ptr<DCMotorThread> itsWastePumpThread;
    std::unique_ptr<DCMotorThread> itsDispensePumpThread;
    DispProcessDesc* itsDispProcessDesc = nullptr;
    std::unique_ptr<CompensationTable> itsCompensationTable;
    std::unique_ptr<DispWellPositions> itsDispWellPositions;
    std::atomic<DispenseCbif*> itsDispenseCbif{nullptr};
    std::atomic<DispenseFlushCbif*> itsDispenseFlushCbif{nullptr};
    LumStepperMotor* itsPump = nullptr;
    LumStepperMotor* itsXMotor = nullptr;
    LumStepperMotor* itsZConMotor = nullptr;
    LumStepperMotor* itsZMotor = nullptr;

    // --- state words ---
    State m_state = State::None;
    Leaf m_leaf = Leaf::None;
    Leaf m_processingSub = Leaf::None;
    Leaf m_processingHistory = Leaf::None;
    Leaf m_flushSub = Leaf::None;

    // Per pump: runs started and not reported yet, and how many of those a
    // failed sequence left behind.
    std::array<int, kPumpCount> m_runsGoing{};
    std::array<int, kPumpCount> m_lateRuns{};
};
