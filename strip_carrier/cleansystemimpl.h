#pragma once
// The clean system: flushes, rinses and washes the needles of the dispense
// station, both wash stations and the drier, changes over between the two
// wash-buffer bottles and checks the level sensors. It owns no pump or motor:
// each step asks a station (or moves the plate) and waits for its report.
// It has no thread of its own and runs on the framework's main thread.
//
//   ready --evFlushSystem / trStartFlush--> flushing[flushDispense]
//     flushDispense --evDispenseFlushDone / plate to flush pos, wash 1 flush--> flushStation1
//     flushStation1 --evStationFlushDone / plate to flush pos 2, wash 2 flush--> flushStation2
//     flushStation2 --evStationFlushDone / prFlushDone--> ready
//   ready --evRinseSystem / trStartRinse--> rinsing[rinseDispense]
//     rinseDispense --evDispenseFlushDone / plate, drier rinse + wash 1 flush--> rinseStation1AndDrier
//     rinseStation1AndDrier --evStationFlushDone--> rinseLastReport
//     rinseLastReport --evStationFlushDone / invert bottle, plate, wash 2 flush--> rinseStation2
//     rinseStation2 --evStationFlushDone / prRinseDone--> ready
//   ready --evWashNeedles / trStartWashNeedles--> washingNeedles[needlesFirstFlush]
//     needlesFirstFlush --evDispenseFlushDone / second dispense flush--> needlesSecondFlush
//     needlesSecondFlush --evDispenseFlushDone / plate, wash 1 needle--> needlesStation1
//     needlesStation1 --evStationRinseDone / drier rinse at dry pos--> needlesDrierRinse
//     needlesDrierRinse --evStationFlushDone / drier rinse--> needlesDrierNeedle
//     needlesDrierNeedle --evStationRinseDone / plate 2, wash 2 needle--> needlesStation2
//     needlesStation2 --evStationRinseDone--> needlesDone --[completion] / prWashNeedlesDone--> ready
//   ready --evChangeWashBuffer / trChangeWashBuffer--> changingWashBuffer
//     changingWashBuffer --evFlushSystem / trStartFlush--> flushing[flushDispense]
//   ready, changingWashBuffer, flushing, rinsing, washingNeedles:
//     evCleanSystemFailed / prReportError--> ready
//
// A failing action logs, queues evCleanSystemFailed and stops; its transition
// is still taken and the queued error ends the sequence.
//
// cleansystemimpl.cpp: the requests, the reports and the statechart;
// cleansystemsequences.cpp: the actions; cleansystemdevices.cpp: the
// stations, the lines and the wash-buffer file.
#include "cleansystem.h"
#include "dispenseflushcbif.h"
#include "driercbif.h"
#include "washcbif.h"

#include "classinvariant.h"
#include "oxf/OMString.h"
#include "plareactive.h"

#include "LumTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class LumDigitalInput;
class OMThread;
class Wash;

// WashCbif and DispenseFlushCbif both name a report flushDone; these parts
// tell the two apart.
class CleanSystemWashPart : public WashCbif {
public:
    void flushDone() final { washFlushDone(); }
    virtual void washFlushDone() = 0;
};

class CleanSystemDispensePart : public DispenseFlushCbif {
public:
    void flushDone() final { dispenseFlushDone(); }
    virtual void dispenseFlushDone() = 0;
};

class CleanSystemImpl : public PLAReactive,
                        public CleanSystem,
                        public ClassInvariant,
                        public CleanSystemWashPart,
                        public DrierCbif,
                        public CleanSystemDispensePart {
public:
    // The leaf states; the composites' children follow each composite.
    enum class State {
        None,
        Ready,
        ChangingWashBuffer,
        Flushing,
        FlushDispense,
        FlushStation1,
        FlushStation2,
        Rinsing,
        RinseDispense,
        RinseStation1AndDrier,
        RinseLastReport,
        RinseStation2,
        WashingNeedles,
        NeedlesFirstFlush,
        NeedlesSecondFlush,
        NeedlesStation1,
        NeedlesDrierRinse,
        NeedlesDrierNeedle,
        NeedlesStation2,
        NeedlesDone
    };

    static constexpr int kErrorWashBuffer1Low = 18000;
    static constexpr int kErrorWashBuffer2Low = 18001;
    static constexpr int kErrorWaterLow = 18002;
    static constexpr int kErrorWasteFull = 18003;
    static constexpr int kErrorDevice = 5002;
    static constexpr int kErrorFile = 2002;
    static constexpr int kErrorPlate = 11000;

    // No thread: the framework's main thread.
    explicit CleanSystemImpl(OMThread* thread = nullptr);
    ~CleanSystemImpl() override;

    // CleanSystem (caller's thread)
    void inChangeWashBuffer(CleanSystemCbIf* pCaller) override;
    ERHError* checkLiquidLevels() override;
    void inFlushSystem(CleanSystemCbIf* pCaller) override;
    int readWashBufferFile() override;
    ERHError* inInitialise(AppSettings* settings) override;
    void inRinseSystem(CleanSystemCbIf* pCaller) override;
    void setWashBufferValves(bool value) override;
    void inWashNeedles(CleanSystemCbIf* pCaller, bool skipLevelCheck) override;

    bool classInvariant() const override;

    // WashCbif (a wash station's thread)
    void washFlushDone() override;
    void washError2(ERHError* error) override;
    void washError3(ERHError* error) override;
    void wash1Done() override;
    void washError(ERHError* error) override;
    void wash2Done() override;
    void needleWashDone() override;
    // DrierCbif (the drier's thread)
    void drierError(ERHError* error) override;
    void dryDone() override;
    void rinseAtDryPosDone() override;
    void rinseDone() override;
    // DispenseFlushCbif (the dispense station's thread)
    void flushFailed(ERHError* error) override;
    void dispenseFlushDone() override;

    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override { return static_cast<int>(m_leafState); }

    State getTopState() const { return m_topState; }
    State getLeafState() const { return m_leafState; }

    // --- plain accessors ---
    int getWashBufferChanging() const { return m_washBufferChanging; }
    void setWashBufferChanging(int v) { m_washBufferChanging = v; }
    bool getSavedBufferSelection() const { return m_savedBufferSelection; }
    void setSavedBufferSelection(bool v) { m_savedBufferSelection = v; }
    OMString getWashBufferFileName() const;
    void setWashBufferFileName(const OMString& name);
    CleanSystemCbIf* getItsCleanSystemCbIf() const { return itsCleanSystemCbIf.load(); }
    void setItsCleanSystemCbIf(CleanSystemCbIf* p) { itsCleanSystemCbIf.store(p); }

private:
    // --- statechart ---
    int dispatchFlushing();
    int dispatchRinsing();
    int dispatchWashingNeedles();
    void enterReady();
    void enterChangingWashBuffer();
    void enterFlushing(State child);
    void exitFlushing();
    void enterRinsing(State child);
    void exitRinsing();
    void enterWashingNeedles(State child);
    void exitWashingNeedles();
    void enterNeedlesDone();
    void exitNeedlesDone();
    // evCleanSystemFailed / prReportError --> ready, once the states are left.
    int failToReady();

    // --- actions (main thread) ---
    void trStartFlush();
    void trFlushWashStation1();
    void trFlushWashStation2();
    void trStartRinse();
    void trRinseStation1AndDrier();
    void trRinseWashStation2();
    void trStartWashNeedles(bool skipLevelCheck);
    void trFlushDispenseAgain();
    void trWashNeedleStation1();
    void trRinseDrierAtDryPos();
    void trRinseDrierNeedle();
    void trWashNeedleStation2();
    void trChangeWashBuffer();
    void prFlushDone();
    void prRinseDone();
    void prWashNeedlesDone();
    void prReportError(ERHError* error);
    // Calls each step (returning a failure's record or null) in order up to
    // the first that fails, and raises that one; true when none failed.
    template <typename... Step>
    bool runSteps(Step&&... steps);

    // --- stations, devices and file: each returns the failure's record
    // (already logged), null on success; the actions raise it ---
    ERHError* flushDispense(bool switchMediaValve);
    ERHError* washFlush(int station);
    ERHError* washNeedle(int station);
    ERHError* askWashStation(int station, void (Wash::*request)(WashCbif*));
    // withSoak: Drier::inRinse, else Drier::inRinseAtDryPos.
    ERHError* drierRinse(bool withSoak);
    // A failed move is a failed "Assert" first (11000).
    ERHError* movePlate(bool second, const wchar_t* failText);
    // A read that fails is 5002, never "level right".
    static ERHError* readLevel(LumDigitalInput* input, const wchar_t* name, bool& active);
    // The finding of a bottle that holds too little (logged on both channels).
    static ERHError* washBufferLow(int buffer);
    // The level sensor of the bottle (1 or 2): too little is washBufferLow.
    static ERHError* checkWashBufferLevel(int buffer);
    // DO_VALVE_WB_MEDIA_SELECTION2 read back: active = wash buffer 1.
    ERHError* getBufferSelection(bool& active);
    ERHError* setOutput(DIGITAL_OUTPUT id, const wchar_t* name, bool on);
    // The bottle the wash-buffer file names.
    ERHError* selectWashBufferValve();
    ERHError* setBufferSelection(bool buffer1);
    ERHError* washBufferValves(bool on);
    ERHError* setSelectionValve4(bool on);
    bool writeWashBufferFile(int buffer);
    // After a rinse that ended with the bottle selection inverted: puts it
    // back from the file; a failure is only logged.
    void restoreSelectionAfterRinse();
    // After a failed sequence, before its error is reported: the selection
    // valves that the sequence switched away from their resting state (1 and
    // 3 on, 4 on, 2 as the wash-buffer file says) are switched back.
    void prSafeState();

    // The checks of every request; stores the caller as the receiver.
    bool acceptRequest(CleanSystemCbIf* pCaller, bool checkInvariant = true);
    // Queues evCleanSystemFailed; a refused event deletes the record.
    void raise(ERHError* error);
    // The receiver of a report, after its "Require" check.
    CleanSystemCbIf* receiver();
    // A report with no parameters to the receiver.
    void tell(void (CleanSystemCbIf::*report)());

    int m_washBufferChanging = 0;
    bool m_savedBufferSelection = false;
    // The rinse has inverted the bottle selection and not put it back yet.
    bool m_selectionInverted = false;
    // Selections 1 and 3 off for a rinse, selection 4 off for the first
    // needle flush, until the sequence switches them on again.
    bool m_bufferValvesOff = false;
    bool m_valve4Off = false;
    mutable std::mutex m_fileNameLock;
    OMString m_washBufferFileName;
    // Written by the requests, read by the reports.
    std::atomic<CleanSystemCbIf*> itsCleanSystemCbIf{nullptr};

    State m_topState = State::None;
    State m_leafState = State::None;
    State m_flushingSubState = State::None;
    State m_rinsingSubState = State::None;
    State m_washingNeedlesSubState = State::None;
};
