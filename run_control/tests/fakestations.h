#pragma once
// The five stations and the rotation plate of an analyse, as fakes that
// register themselves as the singletons. Every request goes into one shared
// journal ("Dispense.inProcessStrip", "Plate.inShakeAndStep(3)", ...) and is
// answered on a responder thread that stands for the stations' threads:
// by default at once with the done report, or as scripted per request
// number (an error report, a delay on the device clock, or held until the
// test releases it).
//
//   rctest::Bench bench;                         // all fakes, registered
//   bench.wash1.script(3, {Kind::Fail, 7000});  // the third wash fails
//   bench.dispense.script(2, {Kind::Hold});      // the second one waits
//   ASSERT_TRUE(bench.journal.waitForCount("Dispense.inProcessStrip", 2));
//   bench.dispense.release();
#include "AnalyteCbif.h"

#include "dispense.h"
#include "dispensecbif.h"
#include "dispenseflushcbif.h"
#include "drier.h"
#include "driercbif.h"
#include "rotationplate.h"
#include "rotationplatecbif.h"
#include "strip.h"
#include "wash.h"
#include "washcbif.h"
#include "washholder.h"

#include "OpticalAnalyte.h"
#include "OpticalAnalyteCbif.h"

#include "erherror.h"

#include "plat/clock.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rctest {

// Every request and report in the order they happened, with the device time.
class Journal {
public:
    struct Entry {
        std::string text;
        uint64_t atMs;
    };
    void add(std::string text) {
        {
            std::lock_guard lock(m_mutex);
            m_entries.push_back({std::move(text), plat::nowMs()});
        }
        m_changed.notify_all();
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    // The texts that start with prefix (all for an empty one).
    std::vector<std::string> texts(const std::string& prefix = "") const {
        std::vector<std::string> out;
        for (const Entry& e : entries()) {
            if (e.text.rfind(prefix, 0) == 0) {
                out.push_back(e.text);
            }
        }
        return out;
    }
    size_t count(const std::string& prefix) const { return texts(prefix).size(); }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }
    // Waits (real time, on a condition) until n entries start with prefix.
    bool waitForCount(const std::string& prefix, size_t n,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            size_t found = 0;
            for (const Entry& e : m_entries) {
                found += e.text.rfind(prefix, 0) == 0 ? 1 : 0;
            }
            return found >= n;
        });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

// One thread that runs the stations' replies in order, each after its delay
// (device milliseconds).
class Responder {
public:
    Responder() : m_thread([this] { run(); }) {}
    ~Responder() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void post(std::function<void()> reply, uint32_t delayMs = 0) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) {
                return;
            }
            m_queue.push_back({std::move(reply), delayMs});
        }
        m_changed.notify_all();
    }
    // Waits until every reply posted so far has run.
    bool drain(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_queue.empty() && !m_running; });
    }
    // From now on replies are dropped (before the receiver goes away).
    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_queue.clear();
    }

private:
    struct Item {
        std::function<void()> reply;
        uint32_t delayMs;
    };
    void run() {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
                if (m_queue.empty()) {
                    return;
                }
                item = std::move(m_queue.front());
                m_queue.pop_front();
                m_running = true;
            }
            if (item.delayMs > 0) {
                plat::sleepMs(item.delayMs);
            }
            item.reply();
            {
                std::lock_guard lock(m_mutex);
                m_running = false;
            }
            m_changed.notify_all();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_queue;
    bool m_stop = false;
    bool m_running = false;
    bool m_closed = false;
    std::thread m_thread;
};

enum class Kind { Reply, Fail, Hold };
struct Behaviour {
    Kind kind = Kind::Reply;
    int errorCode = 0;
    uint32_t delayMs = 0;
};

// The scripted answers of one kind of request, by request number (1, 2, ...).
class Script {
public:
    void set(int request, Behaviour b) {
        std::lock_guard lock(m_mutex);
        m_byRequest[request] = b;
    }
    void setDefault(Behaviour b) {
        std::lock_guard lock(m_mutex);
        m_default = b;
    }
    // Counts the request and gives its behaviour.
    Behaviour next() {
        std::lock_guard lock(m_mutex);
        const int n = ++m_requests;
        const auto it = m_byRequest.find(n);
        return it != m_byRequest.end() ? it->second : m_default;
    }

private:
    std::mutex m_mutex;
    std::map<int, Behaviour> m_byRequest;
    Behaviour m_default;
    int m_requests = 0;
};

// What a station fake shares: the journal, the responder, held replies.
class StationBase {
public:
    StationBase(Journal& journal, Responder& responder, std::string name)
        : m_journal(journal), m_responder(responder), m_name(std::move(name)) {}
    // The answers to the n-th work request.
    void script(int request, Behaviour b) { m_work.set(request, b); }
    void scriptAll(Behaviour b) { m_work.setDefault(b); }
    // The error code inInitialise returns (0: none).
    void setInitError(int code) { m_initError = code; }
    // Sends the held replies.
    void release() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(m_mutex);
            held.swap(m_held);
        }
        for (auto& reply : held) {
            m_responder.post(std::move(reply));
        }
    }
    bool holding() {
        std::lock_guard lock(m_mutex);
        return !m_held.empty();
    }

protected:
    void log(const std::string& op) { m_journal.add(m_name + "." + op); }
    ERHError* initResult(const std::string& op) {
        log(op);
        return m_initError != 0 ? new ERHError(m_initError, 1, 0) : nullptr;
    }
    // Answers a work request: done() or fail(record), as scripted.
    // A held request is journalled under the lock of the held replies, so a
    // release by a test that saw the request in the journal finds its reply.
    void answer(const std::string& op, std::function<void()> done, std::function<void(ERHError*)> fail) {
        const Behaviour b = m_work.next();
        std::function<void()> reply;
        if (b.kind == Kind::Fail) {
            const int code = b.errorCode;
            reply = [fail, code] { fail(new ERHError(code, 1, 0)); };
        } else {
            reply = std::move(done);
        }
        if (b.kind == Kind::Hold) {
            std::lock_guard lock(m_mutex);
            log(op);
            m_held.push_back(std::move(reply));
            return;
        }
        log(op);
        m_responder.post(std::move(reply), b.delayMs);
    }
    // Drops the held replies; true when there were some.
    bool dropHeld() {
        std::lock_guard lock(m_mutex);
        const bool any = !m_held.empty();
        m_held.clear();
        return any;
    }

    Journal& m_journal;
    Responder& m_responder;

private:
    const std::string m_name;
    Script m_work;
    std::atomic<int> m_initError{0};
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_held;
};

class FakeDispenseStation : public Dispense, public StationBase {
public:
    FakeDispenseStation(Journal& j, Responder& r) : StationBase(j, r, "Dispense") {}

    // The answers of the n-th needle flush.
    void scriptFlush(int request, Behaviour b) { m_flush.set(request, b); }
    void setStationPosition(int pos) { m_position.store(pos); }
    DispProcessDesc* lastDescription() {
        std::lock_guard lock(m_descMutex);
        return m_desc;
    }

    void inFlushNeedles(DispenseFlushCbif* pCaller, bool switchMediaValve) override {
        const std::string op = std::string("inFlushNeedles(") + (switchMediaValve ? "1" : "0") + ")";
        const Behaviour b = m_flush.next();
        std::function<void()> reply;
        if (b.kind == Kind::Fail) {
            const int code = b.errorCode;
            reply = [pCaller, code] { pCaller->flushFailed(new ERHError(code, 1, 0)); };
        } else {
            reply = [pCaller] { pCaller->flushDone(); };
        }
        if (b.kind == Kind::Hold) {
            std::lock_guard lock(m_flushMutex); // journalled with the reply held, as in answer
            log(op);
            m_heldFlush = std::move(reply);
            return;
        }
        log(op);
        m_responder.post(std::move(reply), b.delayMs);
    }
    void releaseFlush() {
        std::function<void()> reply;
        {
            std::lock_guard lock(m_flushMutex);
            reply.swap(m_heldFlush);
        }
        if (reply) {
            m_responder.post(std::move(reply));
        }
    }
    int getRadialDoorOpenPos() override { return 0; }
    int getStationPosition() override { return m_position.load(); }
    ERHError* inInitialise(DispenseCbif* pCaller, AppSettings*) override {
        m_caller.store(pCaller);
        return initResult("inInitialise");
    }
    void inSetDispProcessDesc(DispProcessDesc* desc) override {
        log("inSetDispProcessDesc");
        std::lock_guard lock(m_descMutex);
        m_desc = desc;
    }
    void setConfigFileName(OMString) override {}
    void inProcessStrip() override {
        DispenseCbif* caller = m_caller.load();
        answer(
            "inProcessStrip",
            [caller] {
                caller->icDispenseFinished();
                caller->icDispenseStationReady();
            },
            [caller](ERHError* e) { caller->icDispenseError(e); });
    }
    // A held strip is given up: the stop is reported with the ready report.
    // With finishOnStop its last operation was under way: the strip is
    // finished first and the stop acknowledged after it, as the station does.
    void inStop() override {
        log("inStop");
        DispenseCbif* caller = m_caller.load();
        const bool busy = dropHeld();
        const bool finishes = busy && m_finishOnStop.load();
        m_responder.post([caller, busy, finishes] {
            if (finishes) {
                caller->icDispenseFinished();
                caller->icDispenseStationReady();
            }
            caller->icDispenseStopped();
            if (busy && !finishes) {
                caller->icDispenseStationReady();
            }
        });
    }
    void setFinishOnStop(bool on) { m_finishOnStop.store(on); }

private:
    std::atomic<DispenseCbif*> m_caller{nullptr};
    std::atomic<bool> m_finishOnStop{false};
    std::atomic<int> m_position{16};
    Script m_flush;
    std::mutex m_flushMutex;
    std::function<void()> m_heldFlush;
    std::mutex m_descMutex;
    DispProcessDesc* m_desc = nullptr;
};

class FakeWashStation : public Wash, public StationBase {
public:
    FakeWashStation(Journal& j, Responder& r, int number)
        : StationBase(j, r, "Wash" + std::to_string(number)), m_number(number) {}
    bool classInvariant() const override { return true; }
    void inFlush(WashCbif*) override { log("inFlush"); }
    ERHError* inInitialise(WashCbif*, AppSettings*) override { return initResult("inInitialise"); }
    void inStartWashCycle() override { log("inStartWashCycle"); }
    void inWashStrip(WashCbif* pCaller) override {
        const int number = m_number;
        answer(
            "inWashStrip", [pCaller, number] { number == 1 ? pCaller->wash1Done() : pCaller->wash2Done(); },
            [pCaller](ERHError* e) { pCaller->washError(e); });
    }
    void inWashNeedle(WashCbif*) override { log("inWashNeedle"); }

private:
    const int m_number;
};

class FakeDrierStation : public Drier, public StationBase {
public:
    FakeDrierStation(Journal& j, Responder& r) : StationBase(j, r, "Drier") {}
    bool classInvariant() const override { return true; }
    ERHError* inInitialise(DrierCbif*, AppSettings*) override { return initResult("inInitialise"); }
    void inDryStripNow(DrierCbif*) override { log("inDryStripNow"); }
    void inRinseAtDryPos(DrierCbif*) override { log("inRinseAtDryPos"); }
    void inDryStrip(DrierCbif* pCaller) override {
        answer(
            "inDryStrip", [pCaller] { pCaller->dryDone(); },
            [pCaller](ERHError* e) { pCaller->drierError(e); });
    }
    void inRinse(DrierCbif*) override { log("inRinse"); }
};

// The OD reader; a measurement is logged with the state of the strip then at
// the OD station (position 15), "-" for none.
class FakeOdStation : public OpticalAnalyte, public StationBase {
public:
    FakeOdStation(Journal& j, Responder& r, RotationPlate& plate) : StationBase(j, r, "OD"), m_plate(plate) {}
    bool classInvariant() const override { return true; }
    void setQualityCheckError(int code) { m_qualityError.store(code); }
    ERHError* inInitialise(OpticalAnalyteCbif*, AppSettings*) override { return initResult("inInitialise"); }
    ERHError* inReadCutOffQualityCheck() override {
        log("inReadCutOffQualityCheck");
        const int code = m_qualityError.load();
        return code != 0 ? new ERHError(code, 1, 0) : nullptr;
    }
    void setServiceMode(int) override {}
    // A reference measurement (state 10) sets LED 101, 102 and reference 103, 104.
    void inStartMeasurement(OpticalAnalyteCbif* pCaller) override {
        Strip* strip = m_plate.getStripAtPosition(15);
        const std::string at = strip != nullptr ? std::to_string(strip->getState()) : "-";
        if (strip != nullptr && strip->getState() == StripState::FirstOd) {
            strip->setLed1(101);
            strip->setLed2(102);
            strip->setRef1(103);
            strip->setRef2(104);
        }
        answer(
            "inStartMeasurement(" + at + ")", [pCaller] { pCaller->icOpticalAnalyteFinishedAck(); },
            [pCaller](ERHError* e) { pCaller->icOpticalAnalyteError(e); });
    }
    void inStop() override { log("inStop"); }

private:
    RotationPlate& m_plate;
    std::atomic<int> m_qualityError{0};
};

// A plate that turns: plate item i stands at outer position stripOnePos + i
// (1..30, wrapping); a strip step moves every strip one position down. The
// barcode read moves one step on, as the real plate does.
class FakeTurningPlate : public RotationPlate, public StationBase {
public:
    static constexpr int kErrorCode = 11000;

    FakeTurningPlate(Journal& j, Responder& r) : StationBase(j, r, "Plate") {}

    // A new valid strip on plate item index (0..29), owned by the plate.
    Strip& placeStrip(int index, int state = StripState::FirstDispense, int status = StripStatus::Valid) {
        std::lock_guard lock(m_mutex);
        auto& place = m_items.at(static_cast<size_t>(index));
        place = std::make_unique<Strip>();
        place->setState(state);
        place->setStatus(status);
        return *place;
    }
    // The next calls of op (goHome, moveStripSteps, readBarcode,
    // placeCalibrationStrips) fail.
    void failOp(const std::string& op, int times = 1) {
        std::lock_guard lock(m_mutex);
        m_failures[op] = times;
    }
    int stripOnePos() {
        std::lock_guard lock(m_mutex);
        return m_stripOnePos;
    }

    bool classInvariant() const override { return true; }
    void deleteAllStrips() override {
        log("deleteAllStrips");
        std::lock_guard lock(m_mutex);
        for (auto& item : m_items) {
            item.reset();
        }
    }
    int getNumberOfSteps() override { return 0; }
    unsigned int getRotatorPosition() override { return 0; }
    OMString getLastBarcode() override { return OMString("0123456789ABCDEF"); }
    Strip* getStripAtPosition(int outerPos) override {
        std::lock_guard lock(m_mutex);
        if (outerPos < 1 || outerPos > 30) {
            return nullptr;
        }
        const int index = ((outerPos - m_stripOnePos) % 30 + 30) % 30;
        return m_items[static_cast<size_t>(index)].get();
    }
    Strip* getStrip(int plateIndex) override {
        std::lock_guard lock(m_mutex);
        return plateIndex >= 0 && plateIndex < 30 ? m_items[static_cast<size_t>(plateIndex)].get() : nullptr;
    }
    int getTimeslot() override { return 0; }
    int inGetTotalProcessTime() override { return 0; }
    ERHError* goHome() override {
        log("goHome");
        if (fails("goHome")) {
            return new ERHError(kErrorCode, 1, 0);
        }
        std::lock_guard lock(m_mutex);
        m_stripOnePos = 1;
        return nullptr;
    }
    bool moveToFlushPosition() override { return true; }
    bool moveToFlushPosition2() override { return true; }
    ERHError* moveToMotorPosition(unsigned int) override { return nullptr; }
    bool setupServiceRun(const char*, const char*, int) override { return true; }
    ERHError* inInitialise(RotationPlateCbif*, AppSettings*) override { return nullptr; }
    ERHError* moveToCakePosition() override { return nullptr; }
    void setupTestPlate() override {}
    ERHError* moveRelative(unsigned int, unsigned char) override { return nullptr; }
    ERHError* moveStripSteps(int n) override {
        log("moveStripSteps(" + std::to_string(n) + ")");
        if (fails("moveStripSteps")) {
            return new ERHError(kErrorCode, 1, 0);
        }
        turn(n);
        return nullptr;
    }
    void inMoveOneStripStep(RotationPlateCbif*) override { log("inMoveOneStripStep"); }
    void inRotateOneCake(RotationPlateCbif*) override { log("inRotateOneCake"); }
    void inScanStrips(RotationPlateCbif*) override { log("inScanStrips"); }
    void inGoHome(RotationPlateCbif*) override { log("inGoHome"); }
    ERHError* readBarcode() override {
        log("readBarcode");
        if (fails("readBarcode")) {
            return new ERHError(kErrorCode, 1, 0);
        }
        turn(1);
        return nullptr;
    }
    void decrementPosition() override { turn(1); }
    void inShake(RotationPlateCbif*) override { log("inShake"); }
    // Scripted as a work request; the step is made when the answer is done.
    void inShakeAndStep(RotationPlateCbif* pCaller, int step) override {
        answer(
            "inShakeAndStep(" + std::to_string(step) + ")",
            [this, pCaller] {
                turn(1);
                pCaller->icShakeDone();
            },
            [pCaller](ERHError* e) { pCaller->icRotationPlateError(e); });
    }
    ERHError* placeCalibrationStrips(int position, bool withReference) override {
        log("placeCalibrationStrips(" + std::to_string(position) + "," + (withReference ? "1" : "0") + ")");
        if (fails("placeCalibrationStrips")) {
            return new ERHError(kErrorCode, 1, 0);
        }
        {
            std::lock_guard lock(m_mutex);
            m_stripOnePos = 1;
        }
        placeStrip(position - 1, StripState::FirstDispense, StripStatus::Invalid);
        if (withReference) {
            placeStrip(4, StripState::FirstOd, StripStatus::Valid);
        }
        return nullptr;
    }
    ERHError* syncPosition() override { return nullptr; }
    ERHError* moveStripStepsDir(int, int) override { return nullptr; }

private:
    bool fails(const std::string& op) {
        std::lock_guard lock(m_mutex);
        auto it = m_failures.find(op);
        if (it == m_failures.end() || it->second == 0) {
            return false;
        }
        --it->second;
        return true;
    }
    void turn(int n) {
        std::lock_guard lock(m_mutex);
        m_stripOnePos = ((m_stripOnePos - 1 - n) % 30 + 30) % 30 + 1;
    }

    std::mutex m_mutex;
    std::array<std::unique_ptr<Strip>, 30> m_items;
    int m_stripOnePos = 1;
    std::map<std::string, int> m_failures;
};

// The session's side: each report goes into the journal as
// "Session.icAnalyseAborted(6000)", "Session.icStepFinished", ...
class RecordingAnalyteCbif : public AnalyteCbif {
public:
    explicit RecordingAnalyteCbif(Journal& journal) : m_journal(journal) {}
    void icAnalyseAborted(ERHError* error) override {
        const int code = error != nullptr ? error->getErrorCode() : -1;
        delete error;
        m_journal.add("Session.icAnalyseAborted(" + std::to_string(code) + ")");
    }
    void icAnalyseFinished() override { m_journal.add("Session.icAnalyseFinished"); }
    void icStepFinished() override { m_journal.add("Session.icStepFinished"); }
    void icServiceRunFinished() override { m_journal.add("Session.icServiceRunFinished"); }
    void icAnalyteReserved() override { m_journal.add("Session.icAnalyteReserved"); }

private:
    Journal& m_journal;
};

// Every fake of an analyse, registered as the singletons (and the two wash
// stations in a wash holder). Destroy the analyse process first.
struct Bench {
    Journal journal;
    Responder responder;
    FakeTurningPlate plate{journal, responder};
    FakeDispenseStation dispense{journal, responder};
    FakeWashStation wash1{journal, responder, 1};
    FakeWashStation wash2{journal, responder, 2};
    FakeDrierStation drier{journal, responder};
    FakeOdStation od{journal, responder, plate};
    WashHolder holder;
    RecordingAnalyteCbif session{journal};

    Bench() {
        holder.setItsWash1(&wash1);
        holder.setItsWash2(&wash2);
    }
};

} // namespace rctest
