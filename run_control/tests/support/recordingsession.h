#pragma once
// The session as its callers (the GUI's view and bridge, the tests of the
// session's singleton) use it: every request handed to the recorder by its
// name, the registered receiver and the settings of inInitialise kept; the
// queries answer nothing, and the start-up is over when the test says so.
// Without a recorder the requests go nowhere.
#include "Session.h"

#include <atomic>
#include <functional>
#include <string>
#include <utility>

class AppSettings;
class SessionCbif;

namespace sessiontest {

class RecordingSession : public Session {
public:
    using Recorder = std::function<void(const std::string&)>;

    explicit RecordingSession(Recorder record = {}) : m_record(std::move(record)) {}

    void inInitialise(AppSettings* settings) override {
        initialisedWith = settings;
        add("inInitialise");
    }
    void setItsSessionCbif(SessionCbif* receiver) override {
        this->receiver = receiver;
        add("setItsSessionCbif");
    }
    void inFlushSystem() override { add("inFlushSystem"); }
    void inRinseSystem() override { add("inRinseSystem"); }
    void inContinueShutDown() override { add("inContinueShutDown"); }
    void inShutDown() override { add("inShutDown"); }

    void inClearPlate() override { add("inClearPlate"); }
    void inChangeWashBuffer() override { add("inChangeWashBuffer"); }
    void inCloseLid() override { add("inCloseLid"); }
    void inConnectToPC(int, AppSettings*) override { add("inConnectToPC"); }
    void inDisconnectFromPC() override { add("inDisconnectFromPC"); }
    Archive* getArchive() override { return nullptr; }
    int getNofSteps() override { return 0; }
    Strip* getPlateItem(int) override { return nullptr; }
    int getTimeslot() override { return 0; }
    int getTotalProcessTime() override { return 0; }
    bool isWashBuffer2Selected() override { return false; }
    bool hasStartUpEnded() override { return startUpEnded; }
    void inOpenLid() override { add("inOpenLid"); }
    void inRotate() override { add("inRotate"); }
    void inScanStrips() override { add("inScanStrips"); }
    void inRejectScanWarning() override { add("inRejectScanWarning"); }
    void inAcceptScanWarning() override { add("inAcceptScanWarning"); }
    void setOperator(OMString) override { add("setOperator"); }
    void inStartAnalyse() override { add("inStartAnalyse"); }
    void inPrepareRun() override { add("inPrepareRun"); }
    void inEnterService() override { add("inEnterService"); }
    void inStopAnalyse() override { add("inStopAnalyse"); }
    void inExitService() override { add("inExitService"); }
    void inWashNeedles() override { add("inWashNeedles"); }

    SessionCbif* receiver = nullptr;
    std::atomic<bool> startUpEnded{false};
    AppSettings* initialisedWith = nullptr;

private:
    void add(const std::string& request) {
        if (m_record) {
            m_record(request);
        }
    }

    Recorder m_record;
};

} // namespace sessiontest
