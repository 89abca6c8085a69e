/*
 * Checks the per-thread message queue and its windows. A post puts a message into the queue of the
 * thread that created the window; that thread takes it out with peekMessage or runMessageLoop and
 * passes it to the window's procedure. The central rule is who owns an object carried in lParam:
 * the procedure once the message is delivered, otherwise the drop function given with the post,
 * which must run exactly once. Payload writes its tag to a log when deleted, so the tests can
 * check both cases and their order.
 */
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/window.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <thread>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// An object carried in a message; records that it was deleted.
struct Payload {
    // The log is not owned and must outlive the payload, because the destructor writes to it.
    explicit Payload(std::vector<int>* deletedLog, int id) : log(deletedLog), tag(id) {}
    ~Payload() { log->push_back(tag); }
    std::vector<int>* log;
    int tag;
};

// Passed along with a post and called with the message's own values if the message is never
// delivered. It must match the type that carry packed into lParam.
void deletePayload(plat::MessageId, plat::WParam, plat::LParam lParam) {
    delete reinterpret_cast<Payload*>(lParam);
}

// Only the pointer travels in the message. After the post the sender must not delete the object,
// even if the post fails.
plat::LParam carry(Payload* p) {
    return reinterpret_cast<plat::LParam>(p);
}

// Keeps lParam as a plain number. Recording a message doesn't delete the object it carries, so the
// test has to do that.
struct Received {
    plat::MessageId message;
    plat::WParam wParam;
    plat::LParam lParam;
};

// A window on the calling thread that records what reaches it.
class RecordingWindow {
public:
    // The procedure captures this, so the object must stay where it is. The list is declared
    // before the handle and therefore exists before the window does.
    RecordingWindow()
        : m_handle(plat::createWindow(
              [this](plat::WindowHandle, plat::MessageId m, plat::WParam w, plat::LParam l) {
                  received.push_back({m, w, l});
                  return plat::LParam{1};
              })) {}
    // Has to run on the thread that created the window, since destroyWindow refuses other threads.
    ~RecordingWindow() { plat::destroyWindow(m_handle); }
    // A copy would destroy the same window twice, and the procedure would still write to the
    // original.
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    plat::WindowHandle handle() const { return m_handle; }
    std::vector<Received> received;

private:
    plat::WindowHandle m_handle;
};

// Dispatches everything that waits now.
void pump() {
    plat::Message m;
    // Returns false as soon as the queue is empty, so unlike runMessageLoop this doesn't wait for
    // more.
    while (plat::peekMessage(m)) {
        plat::dispatchMessage(m);
    }
}

TEST(WindowMessage, RegistrationGivesOneNumberPerName) {
    const plat::MessageId a = plat::registerWindowMessage(L"WINDOW_TEST_A");
    const plat::MessageId b = plat::registerWindowMessage(L"WINDOW_TEST_B");
    struct Case {
        const wchar_t* name;
        plat::MessageId expected;
    };
    // Names that differ only in case must give the same number.
    const Case cases[] = {
        {L"WINDOW_TEST_A", a},
        {L"window_test_a", a},
        {L"Window_Test_B", b},
        {L"WINDOW_TEST_B", b},
    };
    for (const Case& c : cases) {
        // All four names have 13 characters. Copying them one by one is enough for a failure
        // message, as they are plain ASCII.
        EXPECT_EQ(plat::registerWindowMessage(c.name), c.expected) << std::string(c.name, c.name + 13);
    }
    EXPECT_NE(a, b);
    for (plat::MessageId id : {a, b}) {
        EXPECT_GE(id, plat::kFirstRegisteredMessage);
        EXPECT_LE(id, plat::kLastRegisteredMessage);
    }
    EXPECT_EQ(plat::registerWindowMessage(L""), 0u);
}

TEST(WindowMessage, ThreadsRegisteringOneNameConcurrentlyGetTheSameNumber) {
    constexpr int kThreads = 6;
    std::vector<plat::MessageId> got(kThreads, 0);
    std::vector<std::shared_ptr<plat::Thread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.push_back(plat::Thread::create([&got, i] {
            // Each thread writes only its own slot, so no lock is needed. The slots are read after
            // the threads have ended.
            got[i] = plat::registerWindowMessage(L"WINDOW_TEST_CONCURRENT");
            // Registering a different name in each thread as well makes new entries appear while
            // the shared one is being looked up.
            plat::registerWindowMessage(L"WINDOW_TEST_OWN_" + std::to_wstring(i));
        }));
    }
    // The threads are created first and released together here, which makes their registrations
    // overlap.
    for (auto& t : threads) {
        t->resume();
    }
    for (auto& t : threads) {
        ASSERT_TRUE(t->waitEnd(plat::kInfinite));
    }
    const std::set<plat::MessageId> distinct(got.begin(), got.end());
    ASSERT_EQ(distinct.size(), 1u);
    EXPECT_EQ(*distinct.begin(), plat::registerWindowMessage(L"WINDOW_TEST_CONCURRENT"));
    // Registering the names again must return the existing numbers: six different ones, none equal
    // to the shared name's number.
    std::set<plat::MessageId> own;
    for (int i = 0; i < kThreads; ++i) {
        own.insert(plat::registerWindowMessage(L"WINDOW_TEST_OWN_" + std::to_wstring(i)));
    }
    EXPECT_EQ(own.size(), static_cast<size_t>(kThreads));
    EXPECT_EQ(own.count(*distinct.begin()), 0u);
}

TEST(WindowMessage, PostsFromSeveralThreadsArriveInEachThreadsOrder) {
    constexpr int kThreads = 5;
    constexpr int kPerThread = 400;
    const plat::MessageId msg = plat::registerWindowMessage(L"WINDOW_TEST_ORDER");
    std::vector<std::vector<int>> seen(kThreads);
    int total = 0;
    plat::WindowHandle window =
        plat::createWindow([&](plat::WindowHandle, plat::MessageId m, plat::WParam w, plat::LParam l) {
            EXPECT_EQ(m, msg);
            // The procedure runs on the thread that created the window, so these counters need no
            // lock. wParam is the posting thread's index and lParam its running number.
            seen[w].push_back(static_cast<int>(l));
            // The last of 5 * 400 = 2000 messages asks the loop to end, and 7 comes back as the
            // loop's result.
            if (++total == kThreads * kPerThread) {
                plat::postQuitMessage(7);
            }
            return plat::LParam{1};
        });
    ASSERT_NE(window, nullptr);

    std::atomic<int> failedPosts{0};
    std::vector<std::shared_ptr<plat::Thread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(plat::Thread::create([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                if (!plat::postMessage(window, msg, static_cast<plat::WParam>(t), i)) {
                    ++failedPosts;
                }
            }
        }));
    }
    for (auto& t : threads) {
        t->resume();
    }
    // Runs while the other threads are still posting, so queueing and dispatching overlap.
    EXPECT_EQ(plat::runMessageLoop(), 7);
    for (auto& t : threads) {
        ASSERT_TRUE(t->waitEnd(plat::kInfinite));
    }
    EXPECT_EQ(failedPosts, 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread)) << "thread " << t;
        for (int i = 0; i < kPerThread; ++i) {
            // Only the order within one thread is fixed. How the threads' messages interleave is
            // left open.
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
        }
    }
    EXPECT_TRUE(plat::destroyWindow(window));
}

TEST(WindowMessage, PostToNoWindowFailsAndDropsItsObject) {
    std::vector<int> deleted;
    // The generic lambda accepts the four arguments of a window procedure without naming them.
    plat::WindowHandle destroyed = plat::createWindow([](auto...) { return plat::LParam{0}; });
    ASSERT_TRUE(plat::destroyWindow(destroyed));
    EXPECT_FALSE(plat::isWindow(destroyed));

    struct Case {
        const char* what;
        plat::WindowHandle window;
    };
    const Case cases[] = {
        {"null", nullptr},
        {"destroyed", destroyed},
        {"never created", reinterpret_cast<plat::WindowHandle>(uintptr_t{0x7fff0000})},
    };
    int tag = 0;
    for (const Case& c : cases) {
        deleted.clear();
        // The failed post has already run the drop function when it returns, so the log holds
        // exactly this round's tag. Deleting the object here again would free it twice.
        EXPECT_FALSE(
            plat::postMessage(c.window, 0xC123, 2, carry(new Payload(&deleted, ++tag)), deletePayload))
            << c.what;
        EXPECT_EQ(deleted, std::vector<int>{tag}) << c.what;
        EXPECT_FALSE(plat::postMessage(c.window, 0xC123, 2, 0)) << c.what << " without an object";
    }
    // A new window never takes the destroyed one's handle.
    RecordingWindow fresh;
    EXPECT_NE(fresh.handle(), destroyed);
    EXPECT_FALSE(plat::postMessage(destroyed, 0xC123, 0, 0));
    pump();
    EXPECT_TRUE(fresh.received.empty());
}

TEST(WindowMessage, DeliveredObjectBelongsToTheWindow) {
    std::vector<int> deleted;
    RecordingWindow window;
    // The pointer is kept because the recording window leaves the object alone. After the delivery
    // the drop function must not run, so the log stays empty until the delete at the end of the
    // test.
    Payload* p = new Payload(&deleted, 1);
    ASSERT_TRUE(plat::postMessage(window.handle(), 0xC200, 3, carry(p), deletePayload));
    pump();
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(window.received[0].message, 0xC200u);
    EXPECT_EQ(window.received[0].wParam, 3u);
    EXPECT_EQ(window.received[0].lParam, carry(p));
    EXPECT_TRUE(deleted.empty());
    delete p;
}

TEST(WindowMessage, MessagesQueuedForADestroyedWindowAreDroppedOthersStay) {
    std::vector<int> deleted;
    RecordingWindow stays;
    plat::WindowHandle goes = plat::createWindow([](auto...) {
        ADD_FAILURE() << "delivered to a destroyed window";
        return plat::LParam{0};
    });
    // The messages of both windows alternate in one queue, so removing one window's messages must
    // leave the others in their order.
    ASSERT_TRUE(plat::postMessage(stays.handle(), 0xC300, 1, 0));
    ASSERT_TRUE(plat::postMessage(goes, 0xC300, 2, carry(new Payload(&deleted, 2)), deletePayload));
    ASSERT_TRUE(plat::postMessage(stays.handle(), 0xC300, 3, 0));
    ASSERT_TRUE(plat::postMessage(goes, 0xC300, 4, carry(new Payload(&deleted, 4)), deletePayload));
    ASSERT_TRUE(plat::postMessage(goes, 0xC300, 5, 0));

    ASSERT_TRUE(plat::destroyWindow(goes));
    // The objects are dropped before destroyWindow returns, in the order they were posted. The
    // fifth message carries no object and leaves no trace in the log.
    EXPECT_EQ(deleted, (std::vector<int>{2, 4}));
    pump();
    ASSERT_EQ(stays.received.size(), 2u);
    EXPECT_EQ(stays.received[0].wParam, 1u);
    EXPECT_EQ(stays.received[1].wParam, 3u);
}

TEST(WindowMessage, MessageTakenButNotYetDispatchedWhenItsWindowGoesIsDropped) {
    std::vector<int> deleted;
    plat::WindowHandle goes = plat::createWindow([](auto...) {
        ADD_FAILURE() << "delivered to a destroyed window";
        return plat::LParam{0};
    });
    ASSERT_TRUE(plat::postMessage(goes, 0xC301, 0, carry(new Payload(&deleted, 9)), deletePayload));
    plat::Message m;
    // The message has now left the queue, so clearing the queue alone would miss it. The dispatch
    // has to notice that the window is gone, and returns 0 without calling the procedure.
    ASSERT_TRUE(plat::peekMessage(m));
    ASSERT_TRUE(plat::destroyWindow(goes));
    EXPECT_EQ(plat::dispatchMessage(m), 0);
    EXPECT_EQ(deleted, std::vector<int>{9});
}

TEST(WindowMessage, ProcedureThatDestroysItsWindowDropsWhatStillWaits) {
    std::vector<int> deleted;
    int calls = 0;
    plat::WindowHandle window =
        plat::createWindow([&](plat::WindowHandle self, plat::MessageId, plat::WParam, plat::LParam l) {
            ++calls;
            // The first object was delivered, so the procedure deletes it. Destroying the window
            // then drops the second one, which gives the log 1, 2 after a single call.
            delete reinterpret_cast<Payload*>(l);
            EXPECT_TRUE(plat::destroyWindow(self));
            return plat::LParam{1};
        });
    ASSERT_TRUE(plat::postMessage(window, 0xC302, 0, carry(new Payload(&deleted, 1)), deletePayload));
    ASSERT_TRUE(plat::postMessage(window, 0xC302, 0, carry(new Payload(&deleted, 2)), deletePayload));
    pump();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(deleted, (std::vector<int>{1, 2}));
}

TEST(WindowMessage, OnlyTheOwningThreadDestroysAWindow) {
    RecordingWindow window;
    // Starts as true, so the check passes only if the other thread's call returned false.
    bool destroyedElsewhere = true;
    auto other = plat::Thread::create([&] { destroyedElsewhere = plat::destroyWindow(window.handle()); });
    other->resume();
    ASSERT_TRUE(other->waitEnd(plat::kInfinite));
    EXPECT_FALSE(destroyedElsewhere);
    EXPECT_TRUE(plat::isWindow(window.handle()));
}

TEST(WindowMessage, ThreadEndTakesItsWindowsAndDropsTheirMessages) {
    std::vector<int> deleted;
    plat::Event created;
    plat::Event posted;
    plat::WindowHandle window = nullptr;
    auto gui = plat::Thread::create([&] {
        window = plat::createWindow([](auto...) { return plat::LParam{0}; });
        created.signal();
        // The thread never takes a message out of its queue, so the posted one is still waiting
        // when it ends. Staying here until the post is done keeps the window alive for it.
        posted.wait(plat::kInfinite);
    });
    gui->resume();
    // After this signal the handle has been stored and may be read on this thread.
    ASSERT_EQ(created.wait(plat::kInfinite), plat::kWaitObject0);
    ASSERT_TRUE(plat::postMessage(window, 0xC303, 0, carry(new Payload(&deleted, 5)), deletePayload));
    posted.signal();
    ASSERT_TRUE(gui->waitEnd(plat::kInfinite));
    // The clean-up is complete by the time the end is reported, so the log can be read without a
    // lock.
    EXPECT_EQ(deleted, std::vector<int>{5});
    EXPECT_FALSE(plat::isWindow(window));
    EXPECT_FALSE(plat::postMessage(window, 0xC303, 0, carry(new Payload(&deleted, 6)), deletePayload));
    // Tag 6 comes from the failed post, which drops its object itself.
    EXPECT_EQ(deleted, (std::vector<int>{5, 6}));
}

TEST(WindowMessage, QuitComesAfterTheMessagesAlreadyWaiting) {
    RecordingWindow window;
    plat::Message m;
    EXPECT_FALSE(plat::peekMessage(m));
    ASSERT_TRUE(plat::postMessage(window.handle(), 0xC304, 1, 0));
    plat::postQuitMessage(3);
    // Posted after the quit request and still delivered before it: the loop ends only once no
    // other message waits.
    ASSERT_TRUE(plat::postMessage(window.handle(), 0xC304, 2, 0));
    EXPECT_EQ(plat::runMessageLoop(), 3);
    ASSERT_EQ(window.received.size(), 2u);
    EXPECT_EQ(window.received[0].wParam, 1u);
    EXPECT_EQ(window.received[1].wParam, 2u);
    // The loop has used up the quit request, so nothing is left for the next test on this thread.
    EXPECT_FALSE(plat::peekMessage(m));
}

TEST(WindowMessage, EmptyProcedureMakesNoWindow) {
    EXPECT_EQ(plat::createWindow(plat::WindowProc{}), nullptr);
}

// Whether the descriptor becomes readable within the limit.
bool readable(int fd, int limitMs) {
    pollfd p{fd, POLLIN, 0};
    // A time-out gives 0 and an error -1; both count as not readable.
    return ::poll(&p, 1, limitMs) == 1;
}

TEST(WindowMessage, WakeDescriptorAnnouncesPostsFromOtherThreadsAndWhatAlreadyWaits) {
    RecordingWindow window;
    ASSERT_TRUE(plat::postMessage(window.handle(), 0xC305, 1, 0));
    // Asked for after the post: what waits is announced at once.
    const int fd = plat::messageQueueWakeFd();
    ASSERT_GE(fd, 0);
    // Asking again returns the same descriptor, so a caller may fetch it as often as it likes.
    EXPECT_EQ(plat::messageQueueWakeFd(), fd);
    ASSERT_TRUE(readable(fd, 5000));
    uint64_t count = 0;
    // Reading takes back the announcement. Without the read the descriptor would stay readable,
    // and the check after the pump would fail.
    ASSERT_EQ(::read(fd, &count, sizeof count), ssize_t(sizeof count));
    pump();
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_FALSE(readable(fd, 0));

    const plat::WindowHandle target = window.handle();
    // Both posts are made before the descriptor is read. One read covers them together, so after a
    // wake-up the queue has to be emptied, not just one message taken.
    std::thread poster([target] {
        plat::postMessage(target, 0xC305, 2, 0);
        plat::postMessage(target, 0xC305, 3, 0);
    });
    poster.join();
    ASSERT_TRUE(readable(fd, 5000));
    ASSERT_EQ(::read(fd, &count, sizeof count), ssize_t(sizeof count));
    pump();
    ASSERT_EQ(window.received.size(), 3u);
    EXPECT_EQ(window.received[1].wParam, 2u);
    EXPECT_EQ(window.received[2].wParam, 3u);

    // A quit request must wake a waiting thread as well. Running the loop afterwards takes the
    // request out of the queue.
    plat::postQuitMessage(0);
    EXPECT_TRUE(readable(fd, 5000));
    EXPECT_EQ(plat::runMessageLoop(), 0);
}

} // namespace
