#pragma once
// What the session reports, always on the session's thread (the framework's
// main thread) from inside a transition, to the receiver registered at that
// moment: the GUI bridge or the service command handler. A receiver returns
// without waiting for the session.
class ERHError;

class SessionCbif {
public:
    virtual ~SessionCbif() = default;
    // The needle wash after a run or a service analyse has finished.
    virtual void icRunCompleted() = 0;
    // Any error of the session; the receiver owns the record.
    virtual void icError(ERHError* error) = 0;
    // The start-up flush has finished and the plate is home.
    virtual void icStartUpFinished() = 0;
    virtual void icLidClosed() = 0;
    virtual void icLidOpened() = 0;
    // One step of a run has finished.
    virtual void icAnalyseStepDone() = 0;
    // A service move of the plate to its home position has finished.
    virtual void icRotatedToHome() = 0;
    // The plate has turned by one third of a turn.
    virtual void icRotateOneDone() = 0;
    virtual void icServiceRunFinished() = 0;
    // The scan of the strips finished without a warning.
    virtual void icScanStripsDone() = 0;
    // The scan finished with a warning; the receiver owns the record.
    virtual void icScanStripsWarning(ERHError* warning) = 0;
    // The service PC announced itself on an open link.
    virtual void icServiceNotify() = 0;
    virtual void icDisconnectedFromPC() = 0;
    virtual void icShakeDone() = 0;
    // A flush asked for in service mode has finished.
    virtual void icSystemFlushed() = 0;
    // A rinse has finished (service mode and both shut-down phases).
    virtual void icSystemRinsed() = 0;
    // A test print was sent and 4 seconds have passed.
    virtual void icTestPrintDone() = 0;
    virtual void icWashBufferChanged() = 0;
    // A needle wash has just been started, after a run or a service analyse
    // ended or on request.
    virtual void icAnalyseFinished() = 0;
    // A needle wash asked for in service mode has finished.
    virtual void icNeedlesWashed() = 0;
};
