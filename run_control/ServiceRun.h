#pragma once
// How the service command handler drives the instrument through the session.
// Every operation that takes a caller first makes it the session's report
// receiver (as Session::setItsSessionCbif does), so the report of the work
// it starts goes to the service PC; notify and addServiceStrip leave the
// receiver alone. All of them run on the caller's thread and return at once.
class SessionCbif;
class SswRunCmd;

class ServiceRun {
public:
    virtual ~ServiceRun() = default;
    virtual void changeWashBuffer(SessionCbif* pCaller) = 0;
    virtual void closeLid(SessionCbif* pCaller) = 0;
    // Sets up the service strips on the plate at once (the 30-character
    // position mask, the process file's data and its length); non-zero when
    // the service plate is ready.
    virtual int addServiceStrip(const char* mask, const char* data, int length) = 0;
    virtual void openLid(SessionCbif* pCaller) = 0;
    // The PC announced itself.
    virtual void notify() = 0;
    virtual void rotateToHome(SessionCbif* pCaller) = 0;
    virtual void rotate(SessionCbif* pCaller) = 0;
    virtual void startServiceAnalyse(SessionCbif* pCaller) = 0;
    // The command is not owned by the session.
    virtual void runCommand(SessionCbif* pCaller, SswRunCmd* cmd) = 0;
    virtual void shake(SessionCbif* pCaller) = 0;
    virtual void stopAnalyse(SessionCbif* pCaller) = 0;
    virtual void testPrint(SessionCbif* pCaller) = 0;
    virtual void washNeedles(SessionCbif* pCaller) = 0;
};
