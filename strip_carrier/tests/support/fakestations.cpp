/*
 * Fakes stations that answer requests asynchronously. request logs the call on the caller's
 * thread, picks the done or the failure answer from the scripted reply and queues it as an event
 * to the station itself; dispatchEvent then runs it on the station's thread or stores it while its
 * operation is held. The hold flags and stored answers are shared between both threads under
 * m_mutex. Answers keep the raw caller pointer, so the caller must outlive them.
 */
#include "fakestations.h"

#include "dispenseflushcbif.h"
#include "driercbif.h"
#include "washcbif.h"

#include "erherror.h"

#include "oxf/OMEvent.h"

#include <utility>

namespace sctest {

namespace {

// One answer on its way to the station's thread.
class evAnswer : public OMModelEvent<9961> {
public:
    // Carries the operation's name along with the answer, so that a hold can be checked when the
    // event is dispatched and not when the request was made.
    evAnswer(std::string op, std::function<void()> answer) : op(std::move(op)), answer(std::move(answer)) {}
    std::string op;
    std::function<void()> answer;
};

} // namespace

FakeStation::FakeStation(CallLog& log, std::string name) : FakeDevice(log, std::move(name)) {
    // Binds the reactive part to this object's own thread. The thread is not started yet, because
    // the derived part does not exist at this point.
    setThread(this, 1);
}

void FakeStation::startAnswering() {
    PLAReactive::startBehavior();
    OMThread::start();
}

FakeStation::~FakeStation() {
    // The derived stations have already stopped the thread in their own destructors, so for them
    // this is a second call.
    stopThread();
}

void FakeStation::request(const std::string& op, std::vector<double> args, Answer done,
                          std::function<void(ERHError*)> failed) {
    bool ok = true;
    int code = 0;
    {
        // The Scope is closed before the answer is queued; otherwise the station's thread could
        // answer while the request is still being logged.
        Scope call(*this, op, std::move(args));
        ok = call.ok();
        code = static_cast<int>(call.value(0));
    }
    // The record is created only when the answer runs, so a dropped answer leaves none behind. A
    // failure scripted with 7000 ends in failed with the record (7000, 1, 0).
    Answer answer = ok ? std::move(done)
                       : Answer([failed = std::move(failed), code] { failed(new ERHError(code, 1, 0)); });
    gen(new evAnswer(op, std::move(answer)));
}

int FakeStation::dispatchEvent(OMEventId /*id*/) {
    if (!isEvent(evAnswer::classId)) {
        return 0;
    }
    auto* event = currentEventAs<evAnswer>();
    {
        std::lock_guard lock(m_mutex);
        // An operation not seen before gets a false entry here, so it counts as not held.
        if (m_holding[event->op]) {
            m_held[event->op].push_back(std::move(event->answer));
            m_changed.notify_all();
            return 1;
        }
    }
    // Runs without the lock: the callback may make a new request or call holdAnswers or
    // releaseAnswers, which would deadlock on a mutex already held by this thread.
    event->answer();
    return 1;
}

void FakeStation::holdAnswers(const std::string& op) {
    std::lock_guard lock(m_mutex);
    // Also catches answers that are already queued but not yet dispatched.
    m_holding[op] = true;
}

void FakeStation::releaseAnswers(const std::string& op) {
    std::vector<Answer> answers;
    {
        std::lock_guard lock(m_mutex);
        m_holding[op] = false;
        // Clearing the flag and taking the list under one lock means no answer can be stored in
        // between and left behind.
        answers.swap(m_held[op]);
    }
    // Sent from the station's thread, like every other answer.
    for (Answer& answer : answers) {
        // The answer passes through dispatchEvent again, so a new hold set before then keeps it
        // back once more.
        gen(new evAnswer(op, std::move(answer)));
    }
}

bool FakeStation::waitForHeldAnswers(const std::string& op, size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    // Counts the answers stored now, not all that ever were: a release starts again from zero.
    // Gives false when the limit passes first.
    return m_changed.wait_for(lock, limit, [&] {
        const auto it = m_held.find(op);
        return it != m_held.end() && it->second.size() >= n;
    });
}

// ------------------------------------------------------------------ wash

FakeWash::FakeWash(CallLog& log, int number)
    : FakeStation(log, "Wash" + std::to_string(number)), m_number(number) {
    // Comes after m_number is set, and the class is final, so the object is complete when its
    // thread starts.
    startAnswering();
}

void FakeWash::inFlush(WashCbif* pCaller) {
    request(
        "inFlush", {}, [pCaller] { pCaller->flushDone(); },
        [pCaller](ERHError* e) { pCaller->washError(e); });
}

ERHError* FakeWash::inInitialise(WashCbif* /*pCaller*/, AppSettings* /*settings*/) {
    Scope call(*this, "inInitialise", {});
    // A scripted failure is not passed on here; the result is null regardless.
    return nullptr;
}

void FakeWash::inStartWashCycle() {
    Scope call(*this, "inStartWashCycle", {});
}

void FakeWash::inWashStrip(WashCbif* pCaller) {
    // Copied so that the answer captures the number and not this station.
    const int number = m_number;
    request(
        "inWashStrip", {},
        [pCaller, number] {
            // Any number other than 1 reports as the second wash station.
            if (number == 1) {
                pCaller->wash1Done();
            } else {
                pCaller->wash2Done();
            }
        },
        [pCaller](ERHError* e) { pCaller->washError(e); });
}

void FakeWash::inWashNeedle(WashCbif* pCaller) {
    request(
        "inWashNeedle", {}, [pCaller] { pCaller->needleWashDone(); },
        [pCaller](ERHError* e) { pCaller->washError(e); });
}

// ------------------------------------------------------------------ drier

FakeDrier::FakeDrier(CallLog& log) : FakeStation(log, "Drier") {
    startAnswering();
}

ERHError* FakeDrier::inInitialise(DrierCbif* /*pCaller*/, AppSettings* /*settings*/) {
    Scope call(*this, "inInitialise", {});
    return nullptr;
}

void FakeDrier::inDryStripNow(DrierCbif* pCaller) {
    request(
        "inDryStripNow", {}, [pCaller] { pCaller->dryDone(); },
        [pCaller](ERHError* e) { pCaller->drierError(e); });
}

void FakeDrier::inRinseAtDryPos(DrierCbif* pCaller) {
    request(
        "inRinseAtDryPos", {}, [pCaller] { pCaller->rinseAtDryPosDone(); },
        [pCaller](ERHError* e) { pCaller->drierError(e); });
}

void FakeDrier::inDryStrip(DrierCbif* pCaller) {
    request(
        "inDryStrip", {}, [pCaller] { pCaller->dryDone(); },
        [pCaller](ERHError* e) { pCaller->drierError(e); });
}

void FakeDrier::inRinse(DrierCbif* pCaller) {
    request(
        "inRinse", {}, [pCaller] { pCaller->rinseDone(); },
        [pCaller](ERHError* e) { pCaller->drierError(e); });
}

// ------------------------------------------------------------------ dispense

FakeDispenseStation::FakeDispenseStation(CallLog& log, int radialDoorOpenPos)
    : FakeStation(log, "Dispense"), m_radialDoorOpenPos(radialDoorOpenPos) {
    startAnswering();
}

void FakeDispenseStation::inFlushNeedles(DispenseFlushCbif* pCaller, bool switchMediaValve) {
    request(
        "inFlushNeedles", {switchMediaValve ? 1.0 : 0.0}, [pCaller] { pCaller->flushDone(); },
        [pCaller](ERHError* e) { pCaller->flushFailed(e); });
}

int FakeDispenseStation::getRadialDoorOpenPos() {
    Scope call(*this, "getRadialDoorOpenPos", {});
    // The constructor's value is the fallback when no value is scripted.
    return static_cast<int>(call.value(m_radialDoorOpenPos));
}

int FakeDispenseStation::getStationPosition() {
    Scope call(*this, "getStationPosition", {});
    return static_cast<int>(call.value(0));
}

ERHError* FakeDispenseStation::inInitialise(DispenseCbif* /*pCaller*/, AppSettings* /*settings*/) {
    Scope call(*this, "inInitialise", {});
    return nullptr;
}

void FakeDispenseStation::inSetDispProcessDesc(DispProcessDesc* /*desc*/) {
    // The description is neither kept nor logged; only the call itself is.
    Scope call(*this, "inSetDispProcessDesc", {});
}

void FakeDispenseStation::setConfigFileName(OMString /*name*/) {
    Scope call(*this, "setConfigFileName", {});
}

void FakeDispenseStation::inProcessStrip() {
    Scope call(*this, "inProcessStrip", {});
}

void FakeDispenseStation::inStop() {
    Scope call(*this, "inStop", {});
}

} // namespace sctest
