/*
 * Tests how PLAReactive handles events: one that dispatchEvent leaves unconsumed becomes a failed
 * check, an exception from a handler becomes an assert with result 2, and both still count as
 * handled. The reports pass through PLAContract into the fixture's sink, which may run on another
 * thread and therefore stores them under a lock. Machine receives events directly or through an
 * OMThread. StationImpl joins thread, reactive base and interface in one object, to show that a
 * request made through the interface runs on the object's own thread.
 */
#include "placontract.h"
#include "plareactive.h"

#include "classinvariant.h"

#include "oxf/OMThread.h"
#include "plat/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class evSample : public OMModelEvent<1> {};
class evThrow : public OMModelEvent<2> {};
// No dispatchEvent here accepts this one, so handling it takes the path for unconsumed events. Its
// number shows up in the report as "Id = 3".
class evPlain : public OMModelEvent<3> {};

struct Report {
    std::string kind;
    std::string expression;
    std::string file;
    int line;
};

// Collects the failed checks instead of showing them.
class PlaReactiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With the display off, failures go into the list instead of a message box. The list is
        // drained next because it outlives single tests.
        PLAContract::setMessageBoxMode(0);
        std::vector<std::string> drop;
        PLAContract::getFailedChecks(drop);
        PLAContract::setFailureSink(
            [this](std::string_view kind, std::string_view expr, std::string_view file, int line) {
                std::lock_guard lock(m_mutex);
                m_reports.push_back({std::string(kind), std::string(expr), std::string(file), line});
            });
    }
    void TearDown() override {
        PLAContract::setFailureSink(nullptr);
        PLAContract::setMessageBoxMode(1);
    }
    std::vector<Report> reports() {
        // Returns a copy made under the lock, so the caller can inspect it while a handler thread
        // adds more.
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    std::mutex m_mutex;
    std::vector<Report> m_reports;
};

// Takes evSample and evThrow (which throws) in its one state.
class Machine : public PLAReactive {
public:
    // Without a thread, the tests call handleEvent themselves; with one, gen() queues events that
    // this thread then handles.
    explicit Machine(OMThread* thread = nullptr) {
        if (thread != nullptr) {
            setThread(thread, 0);
        }
    }
    // Returning 1 marks the event as consumed; 0 makes handleEvent report it.
    int dispatchEvent(OMEventId) override {
        if (isEvent(evThrow::classId)) {
            throw std::runtime_error("handler failed");
        }
        if (isEvent(evSample::classId)) {
            // The count is raised on the event thread while the test polls it through
            // handledCount(), so both take the lock.
            std::lock_guard lock(m_mutex);
            ++handled;
            return 1;
        }
        return 0;
    }
    int handledCount() {
        std::lock_guard lock(m_mutex);
        return handled;
    }
    std::mutex m_mutex;
    int handled = 0;
};

TEST_F(PlaReactiveTest, UnconsumedModelEventGivesTheShortReport) {
    Machine m;
    evPlain plain;
    // The report shows this 1 although the class was declared with 3, and the event is still not
    // taken for evSample.
    plain.setId(1); // the report reads the id field
    EXPECT_EQ(m.handleEvent(&plain), 0);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].kind, "Check expr");
    EXPECT_EQ(reports()[0].expression, "Unhandeled event, Id = 1\n");
    EXPECT_EQ(reports()[0].file, "plareactive");
    // File text and line are compared exactly, so a change to either value in the report breaks
    // this test.
    EXPECT_EQ(reports()[0].line, 45);
    std::vector<std::string> failed;
    PLAContract::getFailedChecks(failed);
    EXPECT_EQ(failed, std::vector<std::string>{"Unhandeled event, Id = 1\n"});
}

TEST_F(PlaReactiveTest, FrameworkIdsAndNegativeIdsAreNotReported) {
    Machine m;
    // 40000 does not fit into int16_t; the cast gives 40000 - 65536 = -25536, so it counts among
    // the negative ids.
    for (int id : {0, -1, -2, -3, -4, -5, -6, 40000}) {
        OMEvent e(static_cast<OMEventId>(static_cast<int16_t>(id)));
        m.handleEvent(&e);
    }
    EXPECT_TRUE(reports().empty());
}

TEST_F(PlaReactiveTest, ActiveStateGivesTheLongReport) {
    // Overriding getActiveState is the only difference from Machine, which gets the short report,
    // so the state value alone selects the longer text.
    class WithState : public Machine {
    public:
        int getActiveState() override { return 4; }
    };
    WithState m;
    evPlain plain;
    m.handleEvent(&plain);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].expression, "Unhandeled event, Id = 3, Active State = 4\n");
}

TEST_F(PlaReactiveTest, ExceptionIsAnAssertWithResultTwoAndTheNextEventIsHandled) {
    OMThread thread;
    Machine m(&thread);
    // Both events are queued before the thread starts, which fixes their order. Once the second is
    // handled, the thread has survived the exception and the report of the first is already
    // stored.
    m.gen(new evThrow());
    m.gen(new evSample());
    thread.start();
    // The deadline turns a lost event into a failed expectation instead of a test that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m.handledCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(m.handledCount(), 1);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].kind, "Assert");
    EXPECT_EQ(reports()[0].expression, "0");
    EXPECT_EQ(reports()[0].line, 79);
    // Stopped before the direct call below, so that m is not handled by two threads at once.
    thread.stopThread();

    evThrow direct;
    // The exception does not reach the caller. The busy flag and the current event must be cleared
    // even though the handler was left by a throw.
    EXPECT_EQ(m.handleEvent(&direct), 2);
    EXPECT_FALSE(m.isBusy());
    EXPECT_EQ(m.getCurrentEvent(), nullptr);
}

TEST_F(PlaReactiveTest, EveryHandlingIsCounted) {
    Machine m;
    // The counter is shared by all objects and keeps counting across tests, so only the difference
    // is meaningful.
    const uint64_t before = PLAReactive::handledEventCount();
    evSample taken;
    evPlain untaken;
    evThrow throwing;
    m.handleEvent(&taken);
    m.handleEvent(&untaken);
    m.handleEvent(&throwing);
    EXPECT_EQ(PLAReactive::handledEventCount() - before, 3u);
}

TEST_F(PlaReactiveTest, DisplayOffKeepsTheReportInTheList) {
    Machine m;
    evPlain plain;
    m.handleEvent(&plain);
    m.handleEvent(&plain);
    std::vector<std::string> failed;
    PLAContract::getFailedChecks(failed);
    // Two handlings of the same event give two entries; equal reports are not merged.
    EXPECT_EQ(failed.size(), 2u);
    PLAContract::getFailedChecks(failed);
    EXPECT_TRUE(failed.empty());
}

} // namespace

namespace {

// The composition every module uses: thread part, reactive base, interface.
class Station : public ClassInvariant {
public:
    virtual void inRequest() = 0;
};

class StationImpl : public OMThread, public PLAReactive, public Station {
public:
    StationImpl() { setThread(this, 1); }
    // Stops the thread while the whole object still exists. The OMThread base is destroyed last,
    // so leaving the stop to it would come after ranOn and the PLAReactive part are gone.
    ~StationImpl() override { stopThread(); }
    bool classInvariant() const override { return true; }
    int startBehavior() override {
        int started = PLAReactive::startBehavior();
        // The thread starts only if the reactive part reports success with a nonzero value.
        if (started != 0) {
            OMThread::start();
        }
        return started;
    }
    // Runs on the caller's thread and only queues the request. The event is allocated because it
    // has to outlive this call.
    void inRequest() override { gen(new evSample()); }
    int dispatchEvent(OMEventId) override {
        if (isEvent(evSample::classId)) {
            ranOn = plat::currentThreadId();
            return 1;
        }
        return 0;
    }
    // Written on the station's thread and polled by the test, hence atomic. 0 means that nothing
    // ran yet, which relies on thread ids being nonzero.
    std::atomic<uint32_t> ranOn{0};
};

TEST_F(PlaReactiveTest, ActiveModuleRunsItsRequestsOnItsOwnThread) {
    auto* station = new StationImpl();
    EXPECT_EQ(station->getThread(), station);
    station->startBehavior();
    Station* itf = station;
    itf->inRequest();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (station->ranOn == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(station->ranOn.load(), station->getThreadId());
    EXPECT_NE(station->ranOn.load(), plat::currentThreadId());
    OMThread* asThread = station;
    delete asThread; // through the thread part: the whole object goes
    EXPECT_TRUE(reports().empty());
}

} // namespace
