#pragma once
// Events of the session (packages 2 and 222), all handled by the session's
// statechart on the framework's main thread. The ids of 201 to 233 and
// 22201 to 22235 not named here are not used.
//
// An event that carries an error record owns it until the statechart takes
// it (take()); one that nobody takes deletes it. The settings record is not
// owned; the service run command is carried as a copy.
#include "OwnedErrorEvent.h"
#include "SswRunCmd.h"

#include "oxf/OMEvent.h"

class AppSettings;

class evSessionOpenLid : public OMModelEvent<204> {};
class evSessionClearPlate : public OMModelEvent<205> {};
class evSessionStartAnalyse : public OMModelEvent<206> {};
class evSessionScanStrips : public OMModelEvent<207> {};
class evSessionRotate : public OMModelEvent<208> {};
class evSessionAnalyseFinished : public OMModelEvent<210> {};
class evSessionPrepareRun : public OMModelEvent<214> {};
// Every error callback and the session's own failures. The source tells the
// failures that end what their module was doing (the analyse process's
// abort, the plate's, the clean system's) from reports that end nothing.
class evSessionError : public OwnedErrorEvent<215> {
public:
    enum class Source { Other, Analyse, Plate, CleanSystem };
    explicit evSessionError(ERHError* error, Source source = Source::Other)
        : OwnedErrorEvent<215>(error), source(source) {}
    const Source source;
};
class evSessionAcceptScanWarning : public OMModelEvent<216> {};
class evSessionAnalyseStepDone : public OMModelEvent<217> {};
class evSessionRejectScanWarning : public OMModelEvent<218> {};
class evSessionShutDown : public OMModelEvent<221> {};
class evSessionEnterService : public OMModelEvent<222> {};
class evSessionFlushSystem : public OMModelEvent<223> {};
class evSessionServiceNotify : public OMModelEvent<224> {};
class evSessionDisconnectFromPC : public OMModelEvent<225> {};

class evSessionConnectToPC : public OMModelEvent<226> {
public:
    evSessionConnectToPC() = default;
    evSessionConnectToPC(int useModem, AppSettings* settings) : useModem(useModem), settings(settings) {}
    int useModem = 0;
    AppSettings* settings = nullptr;
};

class evSessionChangeWashBuffer : public OMModelEvent<229> {};
class evSessionRinseSystem : public OMModelEvent<231> {};
class evSessionWashNeedles : public OMModelEvent<232> {};

class evSessionInitialise : public OMModelEvent<22201> {
public:
    evSessionInitialise() = default;
    explicit evSessionInitialise(AppSettings* settings) : settings(settings) {}
    AppSettings* settings = nullptr;
};

// The scan's warning.
using evSessionScanWarning = OwnedErrorEvent<22203>;
class evSessionScanDone : public OMModelEvent<22204> {};
class evSessionRotateOneDone : public OMModelEvent<22206> {};
class evSessionStopAnalyse : public OMModelEvent<22208> {};
class evSessionLidClosed : public OMModelEvent<22211> {};
class evSessionLidOpened : public OMModelEvent<22212> {};
class evSessionCloseLid : public OMModelEvent<22215> {};
class evSessionSelfTestDone : public OMModelEvent<22217> {};
class evSessionWashBufferChanged : public OMModelEvent<22219> {};
class evSessionNeedlesWashed : public OMModelEvent<22221> {};
class evSessionExitService : public OMModelEvent<22222> {};

class evSessionRunCommand : public OMModelEvent<22223> {
public:
    evSessionRunCommand() = default;
    explicit evSessionRunCommand(const SswRunCmd& cmd) : cmd(cmd) {}
    SswRunCmd cmd; // a copy: the command handler's record goes with the handler
};

class evSessionStartServiceAnalyse : public OMModelEvent<22224> {};
// A finished flush and a finished rinse alike.
class evSessionCleanDone : public OMModelEvent<22226> {};
class evSessionShakeDone : public OMModelEvent<22227> {};
class evSessionRotatedToHome : public OMModelEvent<22229> {};
class evSessionServiceRunFinished : public OMModelEvent<22230> {};
class evSessionContinueShutDown : public OMModelEvent<22231> {};
// The module initialisation has ended.
class evSessionInitialised : public OMModelEvent<22232> {};
// The start-up flush's error triage; no state takes it.
using evSessionStartUpFault = OwnedErrorEvent<22233>;
class evSessionTestPrint : public OMModelEvent<22234> {};
class evSessionTestPrintDone : public OMModelEvent<22235> {};
