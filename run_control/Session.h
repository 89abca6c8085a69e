#pragma once
// The session as the GUI sees it: the one top-level controller of the
// instrument. Requests (in...) only queue an event to the session and return
// at once; the session reports through the registered SessionCbif. The
// getters, setItsSessionCbif, setOperator and the emptying of the plate in
// inPrepareRun work at once on the caller's thread.
//
// The one implementation object registers itself: a second one is a failed
// "Assert" of "m_pInstance == NULL", instance() without one a failed
// "Assert" of "m_pInstance != 0" (and null).
#include "oxf/OMString.h"

#include <atomic>

class AppSettings;
class Archive;
class SessionCbif;
class Strip;

class Session {
public:
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    static Session* instance();

    virtual void inClearPlate() = 0;
    virtual void inChangeWashBuffer() = 0;
    virtual void inCloseLid() = 0;
    // useModem 1: through the modem, 0: through the direct cable.
    virtual void inConnectToPC(int useModem, AppSettings* settings) = 0;
    virtual void inDisconnectFromPC() = 0;
    virtual void inFlushSystem() = 0;
    // The result archive, null when there is none.
    virtual Archive* getArchive() = 0;
    // Analyse steps of the strips now on the plate.
    virtual int getNofSteps() = 0;
    // The strip of plate item 0 to 29, null when none; borrowed.
    virtual Strip* getPlateItem(int plateIndex) = 0;
    // Seconds per step of the current process file.
    virtual int getTimeslot() = 0;
    virtual int getTotalProcessTime() = 0;
    // True unless the wash-buffer file names buffer 1 (or cannot be read).
    virtual bool isWashBuffer2Selected() = 0;
    // True once the start-up (initialisation, self test, start-up flush) is
    // over: finished, or ended by an error. It is so before the report that
    // ends it goes out; a liquid-level error of the flush does not end it.
    virtual bool hasStartUpEnded() = 0;
    virtual void inInitialise(AppSettings* settings) = 0;
    virtual void inOpenLid() = 0;
    virtual void inRinseSystem() = 0;
    virtual void inRotate() = 0;
    virtual void inContinueShutDown() = 0;
    virtual void inScanStrips() = 0;
    virtual void inRejectScanWarning() = 0;
    virtual void inAcceptScanWarning() = 0;
    // The receiver of every later report (not owned).
    virtual void setItsSessionCbif(SessionCbif* receiver) = 0;
    // The operator of the coming run, handed to the analyse process.
    virtual void setOperator(OMString name) = 0;
    virtual void inShutDown() = 0;
    virtual void inStartAnalyse() = 0;
    // Empties the plate at once, then queues the run preparation.
    virtual void inPrepareRun() = 0;
    virtual void inEnterService() = 0;
    virtual void inStopAnalyse() = 0;
    virtual void inExitService() = 0;
    virtual void inWashNeedles() = 0;

protected:
    Session();

private:
    static std::atomic<Session*> m_pInstance;
};
