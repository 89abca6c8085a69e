/*
 * Replaces the modules and the service link around a session, so that a test can script outcomes
 * and read back what was asked of them. A module call opens a Scope, which makes the log entry and
 * carries the scripted reply; helpers in the common base turn that reply into an error record, a
 * number or nothing. The printers also keep the text of printed results. The link creates and
 * deletes its sender, packet layer and handler when told to, and they write to the link's own call
 * log, so the order of calls across them can be checked. That log must outlive the link, which
 * keeps a reference to it.
 */
#pragma once
// The session's partners in its tests. Each module fake registers itself as
// the module's singleton and logs every call in the shared call log
// ("CleanSystem.inWashNeedles(1)"); a call that returns a record gives null,
// or, when its scripted reply is a failure, a new record whose code is the
// reply's value (or the fake's default code). Queued requests report
// nothing: the test gives the module's report to the session itself.
#include "Archive.h"
#include "ServiceLink.h"
#include "SessionCbif.h"

#include "BarExternalBarcodeReader.h"
#include "Lid.h"
#include "OpticalAnalyte.h"
#include "PriExternalPrinter.h"
#include "PriInternalPrinter.h"
#include "PriPrintData.h"
#include "SerCmdHandlerCbIf.h"
#include "TemperatureMonitoring.h"
#include "cleansystem.h"

#include "erherror.h"

#include "fakedevice.h"
#include "reportlog.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sessiontest {

// A module fake: the call log entry and the scripted outcome.
class FakeModule : public sctest::FakeDevice {
public:
    // errorCode is used when a scripted failure brings no value of its own; param2 becomes the
    // third argument of each record that outcome makes.
    FakeModule(sctest::CallLog& log, std::string name, int errorCode, int param2 = 0)
        : FakeDevice(log, std::move(name)), m_errorCode(errorCode), m_param2(param2) {}

protected:
    // The record is new for each failure and is not kept here, so it belongs to whoever made the
    // call. A failing checkLiquidLevels without a scripted value gives ERHError(18002, 1, 2); with
    // the value 18005 it would give ERHError(18005, 1, 2).
    ERHError* outcome(const std::string& op, std::vector<double> args = {}) {
        Scope call(*this, op, std::move(args));
        return call.ok() ? nullptr : new ERHError(static_cast<int>(call.value(m_errorCode)), 1, m_param2);
    }
    // Gives the scripted value, or own when none is scripted. Whether the reply counts as a
    // failure is not looked at, so a test steers these calls by the value alone.
    int value(const std::string& op, double own, std::vector<double> args = {}) {
        Scope call(*this, op, std::move(args));
        return static_cast<int>(call.value(own));
    }
    // For calls without a result: the Scope is opened for its log entry and the reply is not read,
    // so scripting a failure here changes nothing for the caller.
    void logged(const std::string& op, std::vector<double> args = {}) {
        Scope call(*this, op, std::move(args));
    }

private:
    const int m_errorCode;
    const int m_param2;
};

// A failed checkLiquidLevels gives its code with parameter 2 = 2.
class FakeCleanSystem : public CleanSystem, public FakeModule {
public:
    explicit FakeCleanSystem(sctest::CallLog& log) : FakeModule(log, "CleanSystem", 18002, 2) {}
    void inChangeWashBuffer(CleanSystemCbIf*) override { logged("inChangeWashBuffer"); }
    ERHError* checkLiquidLevels() override { return outcome("checkLiquidLevels"); }
    void inFlushSystem(CleanSystemCbIf*) override { logged("inFlushSystem"); }
    // Gives 1 unless another value is scripted.
    int readWashBufferFile() override { return value("readWashBufferFile", 1); }
    // Doesn't go through outcome, which would give 18002 with parameter 2. A failed initialisation
    // has the fixed code 5002 with parameter 0, and a scripted value is ignored.
    ERHError* inInitialise(AppSettings*) override {
        Scope call(*this, "inInitialise", {});
        return call.ok() ? nullptr : new ERHError(5002, 1, 0);
    }
    void inRinseSystem(CleanSystemCbIf*) override { logged("inRinseSystem"); }
    void setWashBufferValves(bool on) override { logged("setWashBufferValves", {on ? 1.0 : 0.0}); }
    // Log arguments are numbers, so a flag is written as 1 or 0. The callback is neither stored
    // nor logged.
    void inWashNeedles(CleanSystemCbIf*, bool skip) override { logged("inWashNeedles", {skip ? 1.0 : 0.0}); }
};

class FakeLid : public Lid, public FakeModule {
public:
    explicit FakeLid(sctest::CallLog& log) : FakeModule(log, "Lid", 17002) {}
    bool classInvariant() const override { return true; }
    void inCloseLid(LidCbif*) override { logged("inCloseLid"); }
    ERHError* inInitialise(AppSettings*) override { return outcome("inInitialise"); }
    void openLidSequence(LidCbif*) override { logged("openLidSequence"); }
    void inOpenLid(LidCbif*) override { logged("inOpenLid"); }
    // Answers at once with null or a record, unlike the queued lid requests above, which only
    // leave a log entry.
    ERHError* moveRadialToDoorOpenPosition() override { return outcome("moveRadialToDoorOpenPosition"); }
};

class FakeTemperature : public TemperatureMonitoring, public FakeModule {
public:
    explicit FakeTemperature(sctest::CallLog& log) : FakeModule(log, "Temperature", 13001) {}
    bool classInvariant() const override { return true; }
    ERHError* inInitialise(TemperatureMonitoringCbif*, AppSettings*) override {
        return outcome("inInitialise");
    }
    void resetTargetTemperature() override { logged("resetTargetTemperature"); }
    void setTargetTemperature(int milliDegrees) override {
        // Logged in the unit it came in, without conversion: 37000 stays 37000 in the entry.
        logged("setTargetTemperature", {double(milliDegrees)});
    }
    void inStartRegulation() override { logged("inStartRegulation"); }
    void inStopRegulation() override { logged("inStopRegulation"); }
};

// What a printer was given: "TEST|INDEX|POS|OPERATOR|PATIENT ID|YYYY-MM-DD HH:MM".
inline std::string printed(const PriPrintData& data) {
    // The third field comes from getResult. The first one is made a std::string so that the +
    // signs join text instead of adding pointers.
    return std::string(data.getTestName().getBuffer()) + "|" + data.getIndex().getBuffer() + "|" +
           data.getResult().getBuffer() + "|" + data.getOperator().getBuffer() + "|" +
           data.getPatientId().getBuffer() + "|" + data.getDateAndTime().getBuffer();
}

// Keeps printed results as finished text beside the call log, whose entries for printing don't
// show what was printed.
class PrintRecord {
public:
    // Returns a copy made under the lock, so a test can go through the lines while another thread
    // is still printing.
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

protected:
    // The text is made during the call, so the data may change or be deleted afterwards. The
    // pointer is used without a test and must not be null.
    void keep(const PriPrintData* data) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(printed(*data));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class FakeInternalPrinter : public PriInternalPrinter, public FakeModule, public PrintRecord {
public:
    explicit FakeInternalPrinter(sctest::CallLog& log) : FakeModule(log, "IntPrinter", 15002) {}
    bool classInvariant() const override { return true; }
    ERHError* feedPaper() override { return outcome("feedPaper"); }
    void inDeinitialise() override { logged("inDeinitialise"); }
    ERHError* inInitialise(AppSettings*) override { return outcome("inInitialise"); }
    ERHError* printResult(PriPrintData* data) override {
        // Kept before the outcome is known: a print scripted to fail still adds its line, so the
        // lines count attempts, not successes.
        keep(data);
        return outcome("printResult");
    }
    // Run list entries are logged but not kept, so lines() holds only what came through
    // printResult.
    ERHError* printRunListEntry(PriPrintData*) override { return outcome("printRunListEntry"); }
    void inRegisterCaller(PriInternalPrinterCbif*) override { logged("inRegisterCaller"); }
    void inSetIniFileName(OMString) override { logged("inSetIniFileName"); }
};

// Not connected unless isPrinterConnected is scripted with the value 1.
class FakeExternalPrinter : public PriExternalPrinter, public FakeModule, public PrintRecord {
public:
    explicit FakeExternalPrinter(sctest::CallLog& log) : FakeModule(log, "ExtPrinter", 15001) {}
    bool classInvariant() const override { return true; }
    ERHError* feedPaper() override { return outcome("feedPaper"); }
    void inDeinitialise() override { logged("inDeinitialise"); }
    ERHError* inInitialise(AppSettings*) override { return outcome("inInitialise"); }
    // The query itself is logged too, so tests that compare the whole call log must expect it.
    int isPrinterConnected() override { return value("isPrinterConnected", 0); }
    ERHError* printResult(PriPrintData* data) override {
        keep(data);
        return outcome("printResult");
    }
    ERHError* printRunListEntry(PriPrintData*) override { return outcome("printRunListEntry"); }
};

class FakeExternalReader : public BarExternalBarcodeReader, public FakeModule {
public:
    explicit FakeExternalReader(sctest::CallLog& log) : FakeModule(log, "ExtReader", 14000) {}
    bool classInvariant() const override { return true; }
    void inDeinitialise() override { logged("inDeinitialise"); }
    ERHError* inInitialise(AppSettings*) override { return outcome("inInitialise"); }
    void inSetBarcodeReaderActive(bool active) override {
        logged("inSetBarcodeReaderActive", {active ? 1.0 : 0.0});
    }
    void inRegisterCaller(BarExternalBarcodeReaderCbif*) override { logged("inRegisterCaller"); }
    void inSetIniFileName(OMString) override { logged("inSetIniFileName"); }
};

class FakeOdReader : public OpticalAnalyte, public FakeModule {
public:
    explicit FakeOdReader(sctest::CallLog& log) : FakeModule(log, "OdReader", 10001) {}
    bool classInvariant() const override { return true; }
    ERHError* inInitialise(OpticalAnalyteCbif*, AppSettings*) override { return outcome("inInitialise"); }
    ERHError* inReadCutOffQualityCheck() override { return outcome("inReadCutOffQualityCheck"); }
    void setServiceMode(int flag) override { logged("setServiceMode", {double(flag)}); }
    void inStartMeasurement(OpticalAnalyteCbif*) override { logged("inStartMeasurement"); }
    void inStop() override { logged("inStop"); }
};

// A failed save gives 2005.
class FakeArchive : public Archive, public FakeModule {
public:
    explicit FakeArchive(sctest::CallLog& log) : FakeModule(log, "Archive", 2005) {}
    bool classInvariant() const override { return true; }
    bool copyResultFile(OMString) override { return true; }
    // The archive looks empty: both lookups give null. Like the copy above and the searches below,
    // they leave no entry in the call log.
    Strip* getRun(int) override { return nullptr; }
    Strip* getFoundRun(int) override { return nullptr; }
    void init(AppSettings*) override { logged("init"); }
    ERHError* saveResults() override { return outcome("saveResults"); }
    void searchByBarcode(OMString) override {}
    void searchByDate(OMString) override {}
    void searchByPatientId(OMString) override {}
    void searchByRunNr(OMString) override {}
};

// Every report of the session, as the GUI bridge or the handler gets it.
template <class Receiver>
class RecordingCbif : public Receiver, public sctest::ReportLog {
public:
    // The same overrides serve SessionCbif and ServiceCommandHandler, so a Receiver must declare
    // each of these as virtual; a report added to only one of the two can't go here.
    void icRunCompleted() override { add("icRunCompleted"); }
    // Reports that carry a record hand it to addError together with the name; the plain ones add
    // just the name.
    void icError(ERHError* error) override { addError("icError", error); }
    void icStartUpFinished() override { add("icStartUpFinished"); }
    void icLidClosed() override { add("icLidClosed"); }
    void icLidOpened() override { add("icLidOpened"); }
    void icAnalyseStepDone() override { add("icAnalyseStepDone"); }
    void icRotatedToHome() override { add("icRotatedToHome"); }
    void icRotateOneDone() override { add("icRotateOneDone"); }
    void icServiceRunFinished() override { add("icServiceRunFinished"); }
    void icScanStripsDone() override { add("icScanStripsDone"); }
    void icScanStripsWarning(ERHError* warning) override { addError("icScanStripsWarning", warning); }
    void icServiceNotify() override { add("icServiceNotify"); }
    void icDisconnectedFromPC() override { add("icDisconnectedFromPC"); }
    void icShakeDone() override { add("icShakeDone"); }
    void icSystemFlushed() override { add("icSystemFlushed"); }
    void icSystemRinsed() override { add("icSystemRinsed"); }
    void icTestPrintDone() override { add("icTestPrintDone"); }
    void icWashBufferChanged() override { add("icWashBufferChanged"); }
    void icAnalyseFinished() override { add("icAnalyseFinished"); }
    void icNeedlesWashed() override { add("icNeedlesWashed"); }
};

using FakeSessionCbif = RecordingCbif<SessionCbif>;

// --- the link of a connection ---

// The sender and the packet layer as far as the session wires them, through
// the link.
class FakeSender : public FakeModule {
public:
    // The code 0 is never used, since this fake has no call that returns a record. The same holds
    // for the packet layer, the handler and the link.
    explicit FakeSender(sctest::CallLog& log) : FakeModule(log, "Sender", 0) {}
    void setConfiguration(AppSettings*) { logged("setConfiguration"); }
};

class FakePacketLayer : public SerCmdHandlerCbIf, public FakeModule {
public:
    explicit FakePacketLayer(sctest::CallLog& log) : FakeModule(log, "PacketLayer", 0) {}
    // Reached through the link's connectPacketLayer. The handler is only remembered, not owned,
    // and stays set until the next connect.
    void connect(SerCmdHandler* handler) {
        logged("connect");
        m_handler.store(handler);
    }
    // Only the length is logged; the bytes are not looked at or kept.
    void sendData(const uint8_t*, int length) override { logged("sendData", {double(length)}); }
    SerCmdHandler* handler() const { return m_handler.load(); }

private:
    std::atomic<SerCmdHandler*> m_handler{nullptr};
};

// Takes two roles at once: session reports are recorded by the ReportLog side, while the wiring
// calls and the destruction go into the call log.
class FakeHandler : public RecordingCbif<ServiceCommandHandler>, public FakeModule {
public:
    // alive is the link's own pointer, held by reference, so the link must outlive the handler. It
    // is set here and cleared in the destructor, which lets a test ask the link whether a handler
    // exists. It has room for one handler: a second one would replace the first.
    FakeHandler(sctest::CallLog& log, std::atomic<FakeHandler*>& alive)
        : FakeModule(log, "Handler", 0), m_alive(alive) {
        m_alive.store(this);
    }
    ~FakeHandler() override {
        // Logged so that a test can check when the handler went in relation to the link's own
        // calls, for example before or after deletePacketLayer.
        logged("~Handler");
        m_alive.store(nullptr);
    }
    void setSettings(AppSettings*) override { logged("setSettings"); }
    void receiveCommand(const uint8_t*, int length) override { logged("receiveCommand", {double(length)}); }
    void setItsSerCmdHandlerCbIf(SerCmdHandlerCbIf* cb) override {
        logged("setItsSerCmdHandlerCbIf");
        m_replies.store(cb);
    }
    void setItsServiceRun(ServiceRun* run) override {
        logged("setItsServiceRun");
        m_run.store(run);
    }
    // What the session wired in, or null before that; neither this nor the service run is owned.
    SerCmdHandlerCbIf* replies() const { return m_replies.load(); }
    ServiceRun* serviceRun() const { return m_run.load(); }

private:
    std::atomic<FakeHandler*>& m_alive;
    std::atomic<SerCmdHandlerCbIf*> m_replies{nullptr};
    std::atomic<ServiceRun*> m_run{nullptr};
};

// The reader clears its stop after stopAfterPolls reads of it (never when
// negative).
class FakeServiceLink : public ServiceLink, public FakeModule {
public:
    // Keeps its own reference to the log because the sender, packet layer and handler it creates
    // later need it too.
    explicit FakeServiceLink(sctest::CallLog& log) : FakeModule(log, "Link", 0), m_log(log) {}

    // There is no receiver object, only a flag that deleteReceiver takes back.
    void createReceiver() override {
        logged("createReceiver");
        m_receiverAlive.store(true);
    }
    void createSender() override {
        logged("createSender");
        m_sender = std::make_unique<FakeSender>(m_log);
    }
    void createPacketLayer() override {
        logged("createPacketLayer");
        m_packets = std::make_unique<FakePacketLayer>(m_log);
    }
    // The link keeps a plain pointer, set by the handler itself, and has no call that deletes it.
    // The session that asked for the handler has to do that.
    ServiceCommandHandler* createHandler() override {
        logged("createHandler");
        return new FakeHandler(m_log, m_handler);
    }
    // Null before createPacketLayer and after deletePacketLayer; the pointer must not be used
    // beyond the latter.
    SerCmdHandlerCbIf* getPacketLayerCbIf() override { return m_packets.get(); }
    // Logs nothing under the link's name: the entry is "Sender.setConfiguration", and without a
    // sender the call leaves no trace at all.
    void configureSender(AppSettings* settings) override {
        if (m_sender != nullptr) {
            m_sender->setConfiguration(settings);
        }
    }
    void setModemMode(int useModem) override { logged("setModemMode", {double(useModem)}); }
    // As with the sender, the entry comes from the packet layer, and without one the handler is
    // connected to nothing.
    void connectPacketLayer(SerCmdHandler* handler) override {
        if (m_packets != nullptr) {
            m_packets->connect(handler);
        }
    }
    void setStopReading(int flag) override {
        logged("setStopReading", {double(flag)});
        m_stop.store(flag);
        // Each new stop starts its count from zero, so reads made before it don't shorten the
        // wait.
        m_reads.store(0);
    }
    // Not logged: read up to a hundred times.
    int getStopReading() override {
        // The read under way is counted before the comparison. With a limit of 2, the first two
        // reads give the flag and the third clears it and gives 0 (3 > 2); with the default 0, the
        // very first read already gives 0.
        const int reads = ++m_reads;
        if (m_stop.load() != 0 && m_stopAfter.load() >= 0 && reads > m_stopAfter.load()) {
            m_stop.store(0);
        }
        return m_stop.load();
    }
    void deleteReceiver() override {
        logged("deleteReceiver");
        m_receiverAlive.store(false);
    }
    void closeCommPort() override { logged("closeCommPort"); }
    void deleteSender() override {
        logged("deleteSender");
        m_sender.reset();
    }
    // Also ends what packets() and getPacketLayerCbIf returned; a test has to read the connected
    // handler before this.
    void deletePacketLayer() override {
        logged("deletePacketLayer");
        m_packets.reset();
    }

    // Best set before the stop is requested, since it neither clears the flag nor restarts the
    // count. A negative number plays a reader that doesn't stop.
    void setStopAfterPolls(int polls) { m_stopAfter.store(polls); }
    // Null before createHandler and again once the handler has been deleted.
    FakeHandler* handler() const { return m_handler.load(); }
    FakePacketLayer* packets() const { return m_packets.get(); }
    bool receiverAlive() const { return m_receiverAlive.load(); }

private:
    sctest::CallLog& m_log;
    std::unique_ptr<FakeSender> m_sender;
    std::unique_ptr<FakePacketLayer> m_packets;
    // Written by the handler's constructor and destructor, not by the link.
    std::atomic<FakeHandler*> m_handler{nullptr};
    std::atomic<bool> m_receiverAlive{false};
    std::atomic<int> m_stop{0};
    std::atomic<int> m_reads{0};
    // Zero means that the reader has stopped by the first poll, so tests that don't care about the
    // wait need no setup.
    std::atomic<int> m_stopAfter{0};
};

} // namespace sessiontest
