#pragma once
// The rotation plate: 30 plate items on a carrier turned by the rotation
// stepper motor past the fixed outer positions 1 to 30 of the stations.
//
// Positioning, set-ups and getters run on the caller's thread and return at
// once; the queued requests (one strip step, a third of a turn, go home,
// shake, shake and step, scan) run one at a time on the plate's own thread
// and report through the RotationPlateCbif of the request. The statechart has
// one state, Ready, which every event leaves as it found it.
//
// Position counter: m_stripOnePos is the outer position of plate item 0;
// item k stands at outer position ((m_stripOnePos - 1 + k) mod 30) + 1. A
// forward strip step moves every item to the next lower outer position.
#include "rotationplate.h"
#include "rotationplateevents.h"

#include "dispprocessdesc.h"
#include "plateitem.h"

#include "plareactive.h"

#include "LumTypes.h"

#include "plat/clock.h"

#include "oxf/OMList.h"
#include "oxf/OMString.h"
#include "oxf/OMThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class AppSettings;
class BarBarcode16;
class BarInternalBarcodeReader;
class ERHError;
class LumStepperMotor;
class Strip;

class RotationPlateImpl : public OMThread, public PLAReactive, public RotationPlate {
public:
    enum class State { None = 0, Ready = 1 };

    static constexpr int kPlateItems = 30;
    // Built-in geometry in motor steps.
    static constexpr int kCakeBasePos = 1061440;
    static constexpr int kCakeStep = 204800;
    static constexpr int kFlush2Offset = 61440;
    // Speeds and ramps of the moves, in the device library's units.
    static constexpr unsigned kMoveSpeed = 500;
    static constexpr unsigned kMoveRamp = 2000;
    static constexpr unsigned kRelativeRamp = 1000;
    static constexpr unsigned kStepSpeed = 1000;
    static constexpr unsigned kStepRamp = 3000;
    // Settling after the shake's stop.
    static constexpr unsigned kShakeSettleMs = 50;
    static constexpr unsigned kShakeAndStepSettleMs = 200;
    // Then the position is read until it holds still: the same count this
    // many reads in a row (a shake still stopping swings back through a count
    // now and then).
    static constexpr unsigned kRestPollMs = 20;
    static constexpr unsigned kRestReads = 5;
    static constexpr unsigned kRestLimitMs = 2000;

    RotationPlateImpl();
    ~RotationPlateImpl() override;

    // --- the reactive part ---
    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override;

    // --- RotationPlate ---
    bool classInvariant() const override;
    void deleteAllStrips() override;
    int getNumberOfSteps() override;
    unsigned int getRotatorPosition() override;
    OMString getLastBarcode() override;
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

    // --- the plate's own operations ---
    // Puts a strip (null empties) on an item and numbers it with the index;
    // a strip already there is not deleted. False when there is no such item.
    bool setPlateItemStrip(int index, Strip* strip);
    // Deletes the strip of an item and empties it.
    void deleteStrip(int index);
    // Absolute positions of the thirds of a turn (see m_cakeIndex).
    int nextCakePosition();
    int currentCakePosition();
    // Valid strips, first and last of them, and the steps of a run.
    int findStrips();
    // Sets every strip's status from its neighbours and its expiry: 0 nothing
    // found, 1 an expired strip, 2 a clash of performance numbers or a
    // duplicate barcode (a clash outranks an expiry).
    int checkStrips();
    // Reads the run's process parameters and dispense steps from a process
    // file in the process-file folder and hands them on; false after an
    // error report.
    bool readProcessFile(OMString fileName);
    // Where the checks take today's date from (the local date when empty).
    using DateSource = std::function<plat::LocalTime()>;
    void setDateSource(DateSource source) { m_dateSource = std::move(source); }
    // Dispensing time of the run in seconds from pass 1 and the estimates.
    int prEstimateDispenseTime();
    PlateItem* getItsPlateItem(int index) const;

    // --- attributes ---
    OMString getAnalyteIniFileName() const { return m_analyteIniFileName; }
    void setAnalyteIniFileName(OMString v) { m_analyteIniFileName = v; }
    int getBarcodeHalfAngle() const { return m_barcodeHalfAngle; }
    void setBarcodeHalfAngle(int v) { m_barcodeHalfAngle = v; }
    int getBarcodeOffset() const { return m_barcodeOffset; }
    void setBarcodeOffset(int v) { m_barcodeOffset = v; }
    int getCalibHomePos() const { return m_calibHomePos; }
    void setCalibHomePos(int v) { m_calibHomePos = v; }
    int getCakeIndex() const { return m_cakeIndex.load(); }
    void setCakeIndex(int v) { m_cakeIndex.store(v); }
    int getCakeBasePos() const { return m_cakeBasePos; }
    void setCakeBasePos(int v) { m_cakeBasePos = v; }
    int getFirstStripPos() const { return m_firstStripPos; }
    void setFirstStripPos(int v) { m_firstStripPos = v; }
    int getFlushStationPos() const { return m_flushStationPos; }
    void setFlushStationPos(int v) { m_flushStationPos = v; }
    int getIncubationRounds() const { return m_incubationRounds; }
    void setIncubationRounds(int v) { m_incubationRounds = v; }
    OMString getIniFilePath() const { return m_iniFilePath; }
    void setIniFilePath(OMString v) { m_iniFilePath = v; }
    OMString getIniFileName() const { return m_iniFileName; }
    void setIniFileName(OMString v) { m_iniFileName = v; }
    int getStripOneHomePos() const { return m_stripOneHomePos; }
    void setStripOneHomePos(int v) { m_stripOneHomePos = v; }
    int getMaxNofPlateItems() const { return m_maxNofPlateItems; }
    void setMaxNofPlateItems(int v) { m_maxNofPlateItems = v; }
    int getNofStrips() const { return m_nofStrips; }
    void setNofStrips(int v) { m_nofStrips = v; }
    OMString getProcessFileName() const { return m_processFileName; }
    void setProcessFileName(OMString v) { m_processFileName = v; }
    void setLastBarcode(OMString v) { m_lastBarcode = v; }
    OMString getProcessFilePath() const { return m_processFilePath; }
    void setProcessFilePath(OMString v) { m_processFilePath = v; }
    int getShakeRamp() const { return m_shakeRamp; }
    void setShakeRamp(int v) { m_shakeRamp = v; }
    int getShakeSpeed() const { return m_shakeSpeed; }
    void setShakeSpeed(int v) { m_shakeSpeed = v; }
    int getShakeSteps() const { return m_shakeSteps; }
    void setShakeSteps(int v) { m_shakeSteps = v; }
    int getShakeTime() const { return m_shakeTime; }
    void setShakeTime(int v) { m_shakeTime = v; }
    int getShake() const { return m_shake; }
    void setShake(int v) { m_shake = v; }
    int getCakeStep() const { return m_cakeStep; }
    void setCakeStep(int v) { m_cakeStep = v; }
    int getStepsBetweenStrips() const { return m_stepsBetweenStrips; }
    void setStepsBetweenStrips(int v) { m_stepsBetweenStrips = v; }
    int getStripOnePos() const { return m_stripOnePos.load(); }
    void setStripOnePos(int v) { m_stripOnePos.store(v); }
    void setTimeslot(int v) { m_timeslot = v; }
    int getUseBarcode() const { return m_useBarcode; }
    void setUseBarcode(int v) { m_useBarcode = v; }
    DispProcessDesc* getItsDispProcessDesc() const { return itsDispProcessDesc.get(); }
    RotationPlateCbif* getItsRotationPlateCbif() const { return itsRotationPlateCbif.load(); }
    void setItsRotationPlateCbif(RotationPlateCbif* cbif) { itsRotationPlateCbif.store(cbif); }
    LumStepperMotor* getItsRotatorMotor() const { return itsRotatorMotor; }
    void setItsRotatorMotor(LumStepperMotor* motor) { itsRotatorMotor = motor; }

private:
    // --- statechart ---
    void enterReady();
    void exitReady();
    int takeReady();

    // --- actions of the queued requests ---
    void trShake(RotationPlateCbif* pCaller);
    void trMoveOneStripStep(RotationPlateCbif* pCaller);
    void trRotateOneCake(RotationPlateCbif* pCaller);
    void trGoHome();
    void trShakeAndStep(RotationPlateCbif* pCaller, int step);
    void prScanStrips(RotationPlateCbif* pCaller);
    void prReportError(ERHError* error);

    // Reports 11000 to the current receiver.
    void prReportMoveFailure();
    // Lets the shake run its time, stops it and waits until the plate is at
    // rest; rest is the position there.
    LUM_RETVAL prStopShake(unsigned settleMs, unsigned int& rest);
    // n strip pitches in one relative move; the counter is the caller's.
    LUM_RETVAL prMoveStrips(int n, unsigned char direction);

    // --- the scan's moves and readings ---
    std::int64_t halfAngle() const;
    // A relative move by a signed distance whose last part runs forward.
    ERHError* prApproach(std::int64_t distance);
    // From home to half a sweep before the reader, and back.
    ERHError* prApproachReading();
    ERHError* prLeaveReading();
    ERHError* prTurnForward(std::int64_t steps, const wchar_t* failureText);
    // One read window with the sweep; code is the reader's answer.
    ERHError* prReadPosition(BarInternalBarcodeReader& reader, const wchar_t* failureText,
                             std::unique_ptr<BarBarcode16>& code);
    ERHError* prStepToNextPosition(const wchar_t* failureText);
    // A new strip from a valid barcode and its test definition.
    ERHError* prBuildStrip(const BarBarcode16& code, Strip*& strip);

    State m_state = State::None;

    OMString m_analyteIniFileName;
    int m_barcodeHalfAngle = 0;
    int m_barcodeOffset = 0;
    int m_calibHomePos = 0;
    std::atomic<int> m_cakeIndex{0};
    int m_cakeBasePos = kCakeBasePos;
    int m_firstStripPos = 0;
    int m_flushStationPos = 0;
    int m_incubationRounds = 0;
    OMString m_iniFilePath;
    OMString m_iniFileName{"RotatingPlate.ini"};
    int m_stripOneHomePos = 1;
    int m_maxNofPlateItems = kPlateItems;
    int m_nofStrips = 0;
    OMString m_processFileName{"performanceFileName.ini"};
    OMString m_lastBarcode;
    OMString m_processFilePath{"Nand Store/MCU/Process Files"};
    int m_shakeRamp = 5000;
    int m_shakeSpeed = 2000;
    int m_shakeSteps = 10240;
    int m_shakeTime = 3000;
    int m_shake = 1;
    int m_cakeStep = kCakeStep;
    int m_stepsBetweenStrips = 0;
    // Written by the plate's thread and by callers' synchronous moves.
    std::atomic<int> m_stripOnePos{1};
    int m_timeslot = 0;
    int m_useBarcode = 0;
    DateSource m_dateSource;

    std::unique_ptr<DispProcessDesc> itsDispProcessDesc;
    OMList<PlateItem*> itsPlateItem;
    std::atomic<RotationPlateCbif*> itsRotationPlateCbif{nullptr};
    LumStepperMotor* itsRotatorMotor = nullptr;
};
