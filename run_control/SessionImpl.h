#pragma once
// The session: the top-level statechart of the instrument, on the framework's
// main thread. It initialises the modules, runs the self test and the
// start-up flush, takes every request of the GUI and of the service PC and
// reports through the one registered SessionCbif.
//
//   WaitingForInitialise --evSessionInitialise / trInitialise--> Initialising
//   Initialising --evSessionInitialised / start self test--> SelfTesting
//   SelfTesting  --evSessionSelfTestDone / start-up flush--> StartUpFlush
//   StartUpFlush --evSessionFlushSystem / flush--> StartUpFlush
//   StartUpFlush --evSessionError / triageStartUpError--> StartUpFlush
//   StartUpFlush --evSessionCleanDone / plate home, icStartUpFinished--> Operational
//   Initialising, SelfTesting --evSessionError / report--> Operational
//   (leaving the start-up's states sets hasStartUpEnded before the report)
//   Operational [Ready, Run]
//     Ready --evSessionPrepareRun / prCheckLiquidLevels--> Run.RunReady
//     Ready --evSessionEnterService--> Service.ServiceIdle
//     Run [RunReady, Scanning, ScanWarning, ScanRejected, Scanned, LidOpening,
//          LidOpen, Rotating, LidClosing, AnalyseRunning, AnalyseEnded,
//          WashingNeedlesAfterRun]
//       Run --evSessionClearPlate / deleteAllStrips--> Ready
//       RunReady --evSessionScanStrips--> Scanning --evSessionScanDone--> Scanned
//       Scanning --evSessionScanWarning--> ScanWarning --accept--> Scanned
//       Scanning --plate's error--> ScanRejected, ScanWarning --reject--> ScanRejected
//       Scanning --other error / report--> Scanning
//       ScanRejected --[completion]--> RunReady
//       RunReady, Scanned --evSessionOpenLid--> LidOpening --opened--> LidOpen
//       LidOpen --evSessionRotate--> Rotating --done/error--> LidOpen
//       LidOpen --evSessionCloseLid--> LidClosing --closed--> RunReady
//       Scanned --evSessionStartAnalyse / prStartAnalyse--> AnalyseRunning
//       AnalyseRunning --evSessionAnalyseFinished / prSaveAndPrintResults--> AnalyseEnded
//       AnalyseRunning --analyse aborted / report, prSaveAndPrintResults--> AnalyseEnded
//       AnalyseRunning --run number not stored / report--> Scanned
//       AnalyseRunning --other error / report--> AnalyseRunning
//       AnalyseEnded --[completion] / needle wash, icAnalyseFinished--> WashingNeedlesAfterRun
//       WashingNeedlesAfterRun --washed, wash failed / icRunCompleted--> RunReady
//       WashingNeedlesAfterRun --other error / report--> WashingNeedlesAfterRun
//     Operational --evSessionShutDown / rinse--> ShutDownFirstRinse
//     Operational --evSessionError / report--> Operational.Ready
//   ShutDownFirstRinse --evSessionContinueShutDown / rinse--> ShutDownSecondRinse
//   ShutDownSecondRinse --evSessionCleanDone / icSystemRinsed, radial arm--> Down
//   Service [ServiceIdle, ServiceWashingNeedles, ServiceRinsing, ServiceFlushing,
//            ServiceChangingWashBuffer, PcConnected, PcSession]
//     ServiceIdle --evSessionConnectToPC / prConnectToPC--> PcConnected
//     PcConnected --evSessionServiceNotify--> PcSession.PcReady.PcLidClosed
//     PcSession [PcReady (history) [PcLidClosed, PcLidOpening, PcLidOpen,
//                PcLidClosing], PcLevelCheck, PcWashingNeedles]
//     PcConnected, PcSession --evSessionDisconnectFromPC / prDisconnectFromPC--> ServiceIdle
//       (while a service analyse or run or its needle wash goes on: the
//       analyse is stopped and the disconnection follows their end)
//
// A transition's leaf rows are tried first, then those of the enclosing
// composites. Events that no row takes are reported as unhandled and dropped.
//
// One statechart in three files: SessionImpl.cpp the top level (start-up,
// Operational and Ready, shut-down), the requests and reports; SessionRun.cpp
// the Run region; SessionService.cpp the Service region and the ServiceRun
// requests.
#include "AnalyteCbif.h"
#include "Archive.h"
#include "SelfTestCbIf.h"
#include "SessionEvents.h"
#include "ServiceRun.h"
#include "Session.h"

#include "LidCbif.h"
#include "TemperatureMonitoringCbif.h"
#include "cleansystemcbif.h"
#include "rotationplatecbif.h"

#include "classinvariant.h"
#include "plareactive.h"

#include <atomic>
#include <memory>

class AppSettings;
class ArchiveImpl;
class ERHError;
class OMThread;
class SelfTestImpl;
class ServiceCommandHandler;
class ServiceLink;

class SessionImpl : public PLAReactive,
                    public ClassInvariant,
                    public AnalyteCbif,
                    public RotationPlateCbif,
                    public Session,
                    public LidCbif,
                    public ServiceRun,
                    public SelfTestCbIf,
                    public CleanSystemCbIf,
                    public TemperatureMonitoringCbif {
public:
    enum class State {
        None,
        WaitingForInitialise,
        Initialising,
        SelfTesting,
        StartUpFlush,
        Operational,
        Ready,
        Run,
        RunReady,
        Scanning,
        ScanWarning,
        ScanRejected,
        Scanned,
        LidOpening,
        LidOpen,
        Rotating,
        LidClosing,
        AnalyseRunning,
        AnalyseEnded,
        WashingNeedlesAfterRun,
        Service,
        ServiceIdle,
        ServiceWashingNeedles,
        ServiceRinsing,
        ServiceFlushing,
        ServiceChangingWashBuffer,
        PcConnected,
        PcSession,
        PcReady,
        PcLevelCheck,
        PcWashingNeedles,
        PcLidClosed,
        PcLidOpening,
        PcLidOpen,
        PcLidClosing,
        ShutDownFirstRinse,
        ShutDownSecondRinse,
        Down
    };

    static constexpr int kErrorDevice = 5002;
    static constexpr int kErrorFanInit = 24000;
    // The reader's stop is polled this often, every kDisconnectPollMs, then
    // the session waits kDisconnectSettleMs more.
    static constexpr int kDisconnectPolls = 100;
    static constexpr int kDisconnectFailedPolls = 98;
    static constexpr uint32_t kDisconnectPollMs = 100;
    static constexpr uint32_t kDisconnectSettleMs = 2000;
    static constexpr uint32_t kTestPrintWaitMs = 4000;

    // No thread: the framework's main thread. The archive and the self test
    // run on the same thread; archive null creates the ArchiveImpl.
    explicit SessionImpl(OMThread* thread = nullptr, std::unique_ptr<Archive> archive = nullptr);
    ~SessionImpl() override;
    SessionImpl(const SessionImpl&) = delete;
    SessionImpl& operator=(const SessionImpl&) = delete;

    bool classInvariant() const override;
    // Starts the archive's and the self test's behaviour, then its own.
    int startBehavior() override;

    // --- Session (caller's thread) ---
    void inClearPlate() override;
    void inChangeWashBuffer() override;
    void inCloseLid() override;
    void inConnectToPC(int useModem, AppSettings* settings) override;
    void inDisconnectFromPC() override;
    void inFlushSystem() override;
    Archive* getArchive() override;
    int getNofSteps() override;
    Strip* getPlateItem(int plateIndex) override;
    int getTimeslot() override;
    int getTotalProcessTime() override;
    bool isWashBuffer2Selected() override;
    bool hasStartUpEnded() override;
    void inInitialise(AppSettings* settings) override;
    void inOpenLid() override;
    void inRinseSystem() override;
    void inRotate() override;
    void inContinueShutDown() override;
    void inScanStrips() override;
    void inRejectScanWarning() override;
    void inAcceptScanWarning() override;
    void setItsSessionCbif(SessionCbif* receiver) override;
    void setOperator(OMString name) override;
    void inShutDown() override;
    void inStartAnalyse() override;
    void inPrepareRun() override;
    void inEnterService() override;
    void inStopAnalyse() override;
    void inExitService() override;
    void inWashNeedles() override;

    // --- ServiceRun (the command handler's thread) ---
    void changeWashBuffer(SessionCbif* pCaller) override;
    void closeLid(SessionCbif* pCaller) override;
    int addServiceStrip(const char* mask, const char* data, int length) override;
    void openLid(SessionCbif* pCaller) override;
    void notify() override;
    void rotateToHome(SessionCbif* pCaller) override;
    void rotate(SessionCbif* pCaller) override;
    void startServiceAnalyse(SessionCbif* pCaller) override;
    void runCommand(SessionCbif* pCaller, SswRunCmd* cmd) override;
    void shake(SessionCbif* pCaller) override;
    void stopAnalyse(SessionCbif* pCaller) override;
    void testPrint(SessionCbif* pCaller) override;
    void washNeedles(SessionCbif* pCaller) override;

    // --- module reports (the modules' threads): each queues an event ---
    void icAnalyseAborted(ERHError* error) override;
    void icAnalyseFinished() override;
    void icStepFinished() override;
    void icServiceRunFinished() override;
    void icAnalyteReserved() override;
    void icRotationPlateError(ERHError* error) override;
    void icRotateOneDone() override;
    void icMoveOneStripStepDone() override;
    void icScanStripsDone() override;
    void icScanStripsWarning(ERHError* error) override;
    void icRotateToHomeDone() override;
    void icShakeDone() override;
    void icLidClosed() override;
    void icLidError(ERHError* error) override;
    void icLidOpened() override;
    void icSelfTestDone() override;
    void icSelfTestError(ERHError* error) override;
    void icWashBufferChanged() override;
    void icSystemFlushed() override;
    void icCleanSystemError(ERHError* error) override;
    void icSystemRinsed() override;
    void icNeedlesWashed() override;
    void icTemperatureError(ERHError* error) override;
    void icTemperatureReserved() override;
    void icRegulationStopped() override;
    // These two set the analyse process's temperature flag at once.
    void icTemperatureInRange() override;
    void icTemperatureOutOfRange() override;

    // --- statechart ---
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override { return static_cast<int>(m_state.load()); }
    // The active leaf state and the active top-level state.
    State getState() const { return m_state.load(); }
    State getTopState() const { return m_topState.load(); }
    // The saved lid substate of PcReady.
    State getHistory() const { return m_pcReadyHistory.load(); }

    // Closes the link to the service PC and deletes its objects.
    virtual void prDisconnectFromPC();

    // --- relations ---
    Archive* getItsArchive() const { return itsArchive.get(); }
    SelfTestImpl* getItsSelfTestImpl() const { return itsSelfTestImpl.get(); }
    ServiceCommandHandler* getItsSerCmdHandlerImplWinCE() const { return itsSerCmdHandlerImplWinCE.load(); }
    void setItsSerCmdHandlerImplWinCE(ServiceCommandHandler* handler) {
        itsSerCmdHandlerImplWinCE.store(handler);
    }
    SessionCbif* getItsSessionCbif() const { return itsSessionCbif.load(); }
    // Who builds the link objects of a connection (not owned); none until the
    // program's start-up hands one over.
    ServiceLink* getItsServiceLink() const { return itsServiceLink.load(); }
    void setItsServiceLink(ServiceLink* link) { itsServiceLink.store(link); }
    // The link the session owns from now on, and uses; before the framework
    // runs.
    void adoptServiceLink(std::unique_ptr<ServiceLink> link);

private:
    // --- dispatch by region ---
    int dispatchOperational();
    int dispatchRun();
    int dispatchService();
    int dispatchPcSession();
    int dispatchPcReady();

    // --- entry and exit ---
    void enterTop(State state);
    // Leaving the start-up's states for good (to Operational).
    void exitStartUp();
    void enterOperational(State sub);
    void exitOperational();
    void enterRun(State sub);
    void exitRun();
    void enterRunSub(State sub);
    void exitRunSub();
    void enterService(State sub);
    void exitService();
    void enterServiceSub(State sub);
    void exitServiceSub();
    // sub PcReady with lid None: the lid state from the history.
    void enterPcSession(State sub, State lid);
    void exitPcSession();
    void enterPcSessionSub(State sub, State lid);
    void exitPcSessionSub();
    void enterPcReadyHistory();
    void enterLid(State lid);
    void setLeaf(State state) { m_state.store(state); }
    // PcConnected's and PcSession's row to ServiceIdle with the disconnection.
    int disconnectToIdle();

    // --- actions (main thread) ---
    void trInitialise(AppSettings* settings);
    void prSetFans(int climaCooling, int cabinet);
    void triageStartUpError(ERHError* error);
    void prStartUpFlush();
    void prRinse();
    void prOpenLid();
    void prCloseLid();
    void prRotateOne();
    void prChangeWashBuffer();
    // True when every step passed.
    bool prCheckLiquidLevels();
    void prCheckLiquidLevelsAndStart();
    void prStartAnalyse();
    void prStopAnalyse();
    void prSaveAndPrintResults();
    ERHError* prPrintResults();
    void prWashNeedles(bool skipLevelCheck);
    // An error of the needle wash after an analyse: reported; true when it
    // ended the wash, and the run's completion was reported.
    bool reportWashError();
    void prPrintTest();
    void prConnectToPC(int useModem, AppSettings* settings);
    void prShutDown();
    void reportError(ERHError* error);
    ERHError* takeError();
    // Who raised the current evSessionError.
    evSessionError::Source errorSource();

    // The receiver after its "Require" check; null when none.
    SessionCbif* receiver();
    // Hands the receiver, when there is one, a report without parameters.
    void tell(void (SessionCbif::*report)());
    // Makes the caller the receiver (the ServiceRun operations).
    bool registerCaller(SessionCbif* pCaller);
    // Queues evSessionError with the record.
    void raise(ERHError* error);
    void raise(int code);

    std::unique_ptr<Archive> itsArchive;
    std::unique_ptr<SelfTestImpl> itsSelfTestImpl;
    std::atomic<ServiceCommandHandler*> itsSerCmdHandlerImplWinCE{nullptr};
    std::atomic<SessionCbif*> itsSessionCbif{nullptr};
    // The last receiver registered through setItsSessionCbif (the GUI's).
    std::atomic<SessionCbif*> m_guiReceiver{nullptr};
    std::unique_ptr<ServiceLink> m_ownServiceLink;
    std::atomic<ServiceLink*> itsServiceLink{nullptr};
    // Set while the link objects of a connection exist.
    bool m_linkCreated = false;
    // What the service PC has the analyse process do; a disconnection waits
    // for its end.
    enum class ServiceActivity { None, Analyse, ServiceRun };
    ServiceActivity m_serviceActivity = ServiceActivity::None;
    bool m_disconnectPending = false;

    std::atomic<bool> m_startUpEnded{false};
    std::atomic<State> m_state{State::None};
    std::atomic<State> m_topState{State::None};
    State m_operationalSub = State::None;
    State m_runSub = State::None;
    State m_serviceSub = State::None;
    State m_pcSessionSub = State::None;
    State m_pcReadySub = State::None;
    std::atomic<State> m_pcReadyHistory{State::None};
};
