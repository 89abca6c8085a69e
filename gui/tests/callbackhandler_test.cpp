/*
 * Checks how reports become messages in a window's queue, and who deletes the object a report
 * carries. Each handler call posts a code and perhaps an object pointer to the window set at that
 * moment; pump or the message loop then delivers it on the test thread. Tracked objects raise a
 * flag in their destructor, which shows whether the receiver, the handler or the destroyed window
 * released them. The handler is one shared instance, so each test leaves it without a window. The
 * last tests cover the other direction, the handler registering itself with its sources.
 */
#include "BarExternalBarcodeReader.h"
#include "CallBackHandler.h"
#include "PriInternalPrinter.h"
#include "Session.h"
#include "recordingsession.h"
#include "barbarcode16.h"
#include "barbarcodetext.h"
#include "erherror.h"
#include "placontract.h"

#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/window.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Objects that record their deletion.
struct Deleted {
    // Lives outside the tracked object, so it can still be read after the object is gone.
    bool flag = false;
};

// Reports its own destruction through the flag, which must outlive it. The deletion happens
// through an ERHError pointer, and the flag also shows that the derived destructor ran.
class TrackedError : public ERHError {
public:
    TrackedError(Deleted* d, int code = 1) : ERHError(code, 1, 0), m_d(d) {}
    ~TrackedError() override { m_d->flag = true; }

private:
    Deleted* m_d;
};

class TrackedBarcode16 : public BarBarcode16 {
public:
    explicit TrackedBarcode16(Deleted* d) : BarBarcode16(OMString("ABCD112010203456")), m_d(d) {}
    ~TrackedBarcode16() override { m_d->flag = true; }

private:
    Deleted* m_d;
};

class TrackedBarcodeText : public BarBarcodeText {
public:
    explicit TrackedBarcodeText(Deleted* d) : BarBarcodeText(OMString("P-4711")), m_d(d) {}
    ~TrackedBarcodeText() override { m_d->flag = true; }

private:
    Deleted* m_d;
};

// Says which type stands behind a void pointer, since the table of reports passes them all in that
// form.
enum class Carried { Nothing, Error, Barcode16, BarcodeText };

// A new object of the kind, or null for Nothing.
void* make(Carried kind, Deleted* d) {
    switch (kind) {
    case Carried::Error:
        // Converted to the base before it becomes a void pointer, because the table's calls cast
        // it back to exactly that type. Going straight from the derived type could give a
        // different address if the base were not at its start.
        return static_cast<ERHError*>(new TrackedError(d));
    case Carried::Barcode16:
        return static_cast<BarBarcode16*>(new TrackedBarcode16(d));
    case Carried::BarcodeText:
        return static_cast<BarBarcodeText*>(new TrackedBarcodeText(d));
    case Carried::Nothing:
        break;
    }
    return nullptr;
}

// Deletes a received object as a receiving window does.
void deleteReceived(unsigned code, plat::LParam param) {
    // Must come first: code 2 is also posted by reports without an object, such as
    // icRotatedToHome, so the code alone does not tell whether there is something to delete.
    if (param == 0) {
        return;
    }
    // The message carries no type, so the code has to select it. Deleting through a wrong type
    // would be undefined behaviour, hence a test failure for an unexpected code instead of a
    // guess.
    if (code == 2 || code == 7) {
        delete reinterpret_cast<ERHError*>(param);
    } else if (code == 15) {
        delete reinterpret_cast<BarBarcode16*>(param);
    } else if (code == 16) {
        delete reinterpret_cast<BarBarcodeText*>(param);
    } else {
        ADD_FAILURE() << "object with code " << code;
    }
}

// One report: how to call it, what it carries and the code it must post. The call ignores its
// object where carried is Nothing.
struct Row {
    const char* operation;
    Carried carried;
    std::function<void(CallBackHandler&, void* object)> call;
    unsigned code;
};

// The codes are not unique. Five reports share 2 (icError, icRotatedToHome, icServiceRunFinished,
// icShakeDone and icPrinterError), and icServiceNotify and icTestPrintDone share 8. A receiver
// therefore has to know what it is waiting for.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"icRunCompleted", Carried::Nothing, [](CallBackHandler& h, void*) { h.icRunCompleted(); }, 0},
        {"icError", Carried::Error, [](CallBackHandler& h, void* o) { h.icError(static_cast<ERHError*>(o)); },
         2},
        {"icStartUpFinished", Carried::Nothing, [](CallBackHandler& h, void*) { h.icStartUpFinished(); }, 14},
        {"icLidClosed", Carried::Nothing, [](CallBackHandler& h, void*) { h.icLidClosed(); }, 3},
        {"icLidOpened", Carried::Nothing, [](CallBackHandler& h, void*) { h.icLidOpened(); }, 4},
        {"icAnalyseStepDone", Carried::Nothing, [](CallBackHandler& h, void*) { h.icAnalyseStepDone(); }, 1},
        {"icRotatedToHome", Carried::Nothing, [](CallBackHandler& h, void*) { h.icRotatedToHome(); }, 2},
        {"icRotateOneDone", Carried::Nothing, [](CallBackHandler& h, void*) { h.icRotateOneDone(); }, 5},
        {"icServiceRunFinished", Carried::Nothing,
         [](CallBackHandler& h, void*) { h.icServiceRunFinished(); }, 2},
        {"icScanStripsDone", Carried::Nothing, [](CallBackHandler& h, void*) { h.icScanStripsDone(); }, 6},
        {"icScanStripsWarning", Carried::Error,
         [](CallBackHandler& h, void* o) { h.icScanStripsWarning(static_cast<ERHError*>(o)); }, 7},
        {"icServiceNotify", Carried::Nothing, [](CallBackHandler& h, void*) { h.icServiceNotify(); }, 8},
        {"icDisconnectedFromPC", Carried::Nothing,
         [](CallBackHandler& h, void*) { h.icDisconnectedFromPC(); }, 9},
        {"icShakeDone", Carried::Nothing, [](CallBackHandler& h, void*) { h.icShakeDone(); }, 2},
        {"icSystemFlushed", Carried::Nothing, [](CallBackHandler& h, void*) { h.icSystemFlushed(); }, 10},
        {"icSystemRinsed", Carried::Nothing, [](CallBackHandler& h, void*) { h.icSystemRinsed(); }, 13},
        {"icTestPrintDone", Carried::Nothing, [](CallBackHandler& h, void*) { h.icTestPrintDone(); }, 8},
        {"icWashBufferChanged", Carried::Nothing, [](CallBackHandler& h, void*) { h.icWashBufferChanged(); },
         11},
        {"icAnalyseFinished", Carried::Nothing, [](CallBackHandler& h, void*) { h.icAnalyseFinished(); }, 17},
        {"icNeedlesWashed", Carried::Nothing, [](CallBackHandler& h, void*) { h.icNeedlesWashed(); }, 12},
        {"icBarcodeTextRead", Carried::BarcodeText,
         [](CallBackHandler& h, void* o) { h.icBarcodeTextRead(static_cast<BarBarcodeText*>(o)); }, 16},
        {"icBarcode16Read", Carried::Barcode16,
         [](CallBackHandler& h, void* o) { h.icBarcode16Read(static_cast<BarBarcode16*>(o)); }, 15},
        {"icPrinterError", Carried::Error,
         [](CallBackHandler& h, void* o) { h.icPrinterError(static_cast<ERHError*>(o)); }, 2},
    };
    return table;
}

// param is kept for comparing addresses. By the time a test reads it the object has been deleted,
// so it must not be dereferenced.
struct Received {
    plat::MessageId message;
    unsigned code;
    plat::LParam param;
};

// A window on the test thread; what reaches it is recorded, its object
// checked alive and then deleted as a receiver does.
class ReportWindow {
public:
    ReportWindow()
        : m_handle(plat::createWindow(
              [this](plat::WindowHandle, plat::MessageId m, plat::WParam w, plat::LParam l) {
                  // The order matters: the flag is read before deleteReceived runs, since
                  // afterwards it would be set in any case and could not show that the object
                  // arrived alive.
                  received.push_back({m, static_cast<unsigned>(w), l});
                  if (watch != nullptr) {
                      aliveAtDelivery = !watch->flag;
                  }
                  deleteReceived(static_cast<unsigned>(w), l);
                  return plat::LParam{1};
              })) {}
    ~ReportWindow() { plat::destroyWindow(m_handle); }
    // The window's callback holds this and the destructor destroys the handle, so a copy would
    // record into the wrong object and destroy the window twice.
    ReportWindow(const ReportWindow&) = delete;
    ReportWindow& operator=(const ReportWindow&) = delete;

    plat::WindowHandle handle() const { return m_handle; }

    std::vector<Received> received;
    // Set by a test to the flag of the object it is about to send; null when the report carries
    // none. It has to be renewed for each report, as the flag is local to the loop round.
    const Deleted* watch = nullptr;
    bool aliveAtDelivery = false;

private:
    plat::WindowHandle m_handle;
};

// Delivers what is waiting and returns once the queue is empty, without blocking. Messages posted
// during a dispatch are taken in the same run.
void pump() {
    plat::Message m;
    while (plat::peekMessage(m)) {
        plat::dispatchMessage(m);
    }
}

class CallBackHandlerTest : public ::testing::Test {
protected:
    // The handler outlives the test, so a window left registered would receive the next test's
    // reports. Unregistering comes first, then leftover messages are drained so that they do not
    // reach a later test's count.
    ~CallBackHandlerTest() override {
        handler.setWindow(nullptr);
        pump();
    }
    CallBackHandler& handler = *CallBackHandler::instance();
};

TEST_F(CallBackHandlerTest, IsOneObjectPostingTheRegisteredLumenoEvent) {
    EXPECT_EQ(CallBackHandler::instance(), &handler);
    // Registering the same name again has to yield the same id, which is what lets sender and
    // receiver agree on the message without sharing a constant.
    EXPECT_EQ(g_lumenoEventMessage, plat::registerWindowMessage(L"LUMENO_EVENT"));
    EXPECT_EQ(registerLumenoEventMessage(), g_lumenoEventMessage);
    EXPECT_GE(g_lumenoEventMessage, plat::kFirstRegisteredMessage);
    EXPECT_LE(g_lumenoEventMessage, plat::kLastRegisteredMessage);
}

TEST_F(CallBackHandlerTest, EveryOperationPostsItsCodeAndHandsItsObjectToTheWindow) {
    // Ties the table to a known size, so a row dropped by accident does not quietly shrink the
    // coverage of the loops below.
    ASSERT_EQ(rows().size(), 23u);
    ReportWindow window;
    handler.setWindow(window.handle());
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.operation);
        window.received.clear();
        Deleted deleted;
        void* object = make(row.carried, &deleted);
        window.watch = object != nullptr ? &deleted : nullptr;
        row.call(handler, object);
        // Posting returns before delivery. Until pump runs, the object belongs to the waiting
        // message, and neither the handler nor the test may delete it.
        EXPECT_FALSE(deleted.flag) << "deleted by the sender";
        pump();
        // Exactly one message for each report; the list was cleared at the top of the round.
        ASSERT_EQ(window.received.size(), 1u);
        EXPECT_EQ(window.received[0].message, g_lumenoEventMessage);
        EXPECT_EQ(window.received[0].code, row.code);
        if (object == nullptr) {
            EXPECT_EQ(window.received[0].param, 0);
        } else {
            // The very object, still alive when the window took it.
            EXPECT_EQ(window.received[0].param, reinterpret_cast<plat::LParam>(object));
            EXPECT_TRUE(window.aliveAtDelivery);
            // Deleted by the window's own callback through deleteReceived, which shows that
            // ownership passed with the message.
            EXPECT_TRUE(deleted.flag);
        }
    }
}

TEST_F(CallBackHandlerTest, ReportsWithNoWindowOrAGoneWindowReachNothingAndDeleteTheirObject) {
    ReportWindow bystander; // owned by the same thread, never registered
    plat::WindowHandle gone = plat::createWindow([](auto...) {
        ADD_FAILURE() << "delivered to a destroyed window";
        return plat::LParam{0};
    });
    // The handle value is kept after the window is gone, so the handler is given one that is not
    // null but no longer names a window.
    ASSERT_TRUE(plat::destroyWindow(gone));

    struct Target {
        const char* what;
        plat::WindowHandle window;
    };
    for (const Target& target : {Target{"no window", nullptr}, Target{"destroyed window", gone}}) {
        handler.setWindow(target.window);
        for (const Row& row : rows()) {
            SCOPED_TRACE(std::string(target.what) + " " + row.operation);
            Deleted deleted;
            void* object = make(row.carried, &deleted);
            row.call(handler, object);
            // Checked straight after the call and before any pump: with nobody to take the object,
            // it has to be deleted during the report itself. Reports without an object leave the
            // flag false.
            EXPECT_EQ(deleted.flag, object != nullptr);
        }
    }
    pump();
    // A failed post must not fall back to another window of the same thread.
    EXPECT_TRUE(bystander.received.empty());
}

TEST_F(CallBackHandlerTest, ReportsWaitingWhenTheirWindowIsDestroyedAreDroppedWithTheirObjects) {
    plat::WindowHandle closing = plat::createWindow([](auto...) {
        ADD_FAILURE() << "delivered to a destroyed window";
        return plat::LParam{0};
    });
    handler.setWindow(closing);
    // Each flag has its own allocation because the queued objects keep its address, and a vector
    // of plain values would move them as it grows.
    std::vector<std::unique_ptr<Deleted>> flags;
    for (const Row& row : rows()) {
        flags.push_back(std::make_unique<Deleted>());
        row.call(handler, make(row.carried, flags.back().get()));
    }
    for (size_t i = 0; i < rows().size(); ++i) {
        // The reports are still queued here, so their objects have to be alive. Together with the
        // check after destroyWindow this pins the deletion to that call.
        EXPECT_FALSE(flags[i]->flag) << rows()[i].operation << " deleted before the window went";
    }
    ASSERT_TRUE(plat::destroyWindow(closing));
    for (size_t i = 0; i < rows().size(); ++i) {
        // Checked before pump, so destroying the window must itself release the objects of its
        // waiting messages. Rows carrying nothing keep a false flag.
        EXPECT_EQ(flags[i]->flag, rows()[i].carried != Carried::Nothing) << rows()[i].operation;
    }
    pump();
}

// The target is fixed when a report is posted, not when it is delivered. Nothing is pumped between
// the changes of window, so a handler that looked up the window late would send all four reports
// to the view, the last one set.
TEST_F(CallBackHandlerTest, EachReportGoesToTheWindowRegisteredWhenItWasPosted) {
    ReportWindow view;
    ReportWindow dialog;
    handler.setWindow(view.handle());
    handler.icLidClosed();
    handler.setWindow(dialog.handle());
    handler.icLidOpened();
    handler.icScanStripsDone();
    handler.setWindow(view.handle());
    handler.icRunCompleted();
    pump();
    auto codes = [](const ReportWindow& w) {
        std::vector<unsigned> out;
        for (const Received& r : w.received) {
            out.push_back(r.code);
        }
        return out;
    };
    // The view gets 3 (lid closed) and 0 (run completed), posted before and after the dialog's
    // turn; the dialog gets 4 and 6. The order within each window is kept.
    EXPECT_EQ(codes(view), (std::vector<unsigned>{3, 0}));
    EXPECT_EQ(codes(dialog), (std::vector<unsigned>{4, 6}));
}

TEST_F(CallBackHandlerTest, ReportsFromSeveralThreadsReachTheWindowRegisteredLastInEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 150;
    // Each round: an error with its sequence number, a strip barcode, a lid
    // report.
    constexpr int kPerThread = kRounds * 3;

    ReportWindow first;
    // Needs no lock: the window's callback fills it on the test thread, while the worker threads
    // merely post.
    std::vector<std::vector<int>> errorOrder(kThreads);
    int total = 0;
    plat::WindowHandle last =
        plat::createWindow([&](plat::WindowHandle, plat::MessageId m, plat::WParam w, plat::LParam l) {
            EXPECT_EQ(m, g_lumenoEventMessage);
            const auto code = static_cast<unsigned>(w);
            if (code == 2) {
                // Read before deleteReceived frees the error. The code holds thread and round:
                // 20149 is thread 2, round 149. This works as long as kRounds stays below 10000.
                const int errorCode = reinterpret_cast<ERHError*>(l)->getErrorCode();
                errorOrder[errorCode / 10000].push_back(errorCode % 10000);
            } else {
                EXPECT_TRUE(code == 15 || code == 4) << code;
            }
            deleteReceived(code, l);
            // 4 threads with 450 reports each make 1800. The last one ends the message loop, so a
            // lost report would show as a loop that does not end.
            if (++total == kThreads * kPerThread) {
                plat::postQuitMessage(0);
            }
            return plat::LParam{1};
        });
    // Registered and replaced before any report, so the first window must stay empty.
    handler.setWindow(first.handle());
    handler.setWindow(last);

    std::vector<std::shared_ptr<plat::Thread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes and is gone before the thread
        // uses it.
        threads.push_back(plat::Thread::create([&, t] {
            CallBackHandler* h = CallBackHandler::instance();
            for (int i = 0; i < kRounds; ++i) {
                h->icError(new ERHError(t * 10000 + i, 1, 0));
                h->icBarcode16Read(new BarBarcode16(OMString("ABCD112010203456")));
                h->icLidOpened();
            }
        }));
    }
    // Started after all of them have been created, so that their reports overlap as much as
    // possible.
    for (auto& t : threads) {
        t->resume();
    }
    EXPECT_EQ(plat::runMessageLoop(), 0);
    for (auto& t : threads) {
        // All reports are in by now, but the threads may still be returning from their last call.
        // They are joined before the locals they refer to go away.
        ASSERT_TRUE(t->waitEnd(plat::kInfinite));
    }
    // Takes anything still waiting after the quit, so a misdirected report would be seen in the
    // first window.
    pump();
    EXPECT_TRUE(first.received.empty());
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(errorOrder[t].size(), static_cast<size_t>(kRounds)) << "thread " << t;
        for (int i = 0; i < kRounds; ++i) {
            // The order is promised within one thread alone; how the threads interleave is left
            // open.
            ASSERT_EQ(errorOrder[t][i], i) << "thread " << t;
        }
    }
    // Unregistered before the window goes, so the handler does not keep a dead handle.
    handler.setWindow(nullptr);
    EXPECT_TRUE(plat::destroyWindow(last));
}

// Receivers that keep what they were given.
using FakeSession = sessiontest::RecordingSession;

// Stores the receiver it is given, so a test can report through it as a real reader would. The
// other overrides do nothing and report no error.
class FakeReader : public BarExternalBarcodeReader {
public:
    bool classInvariant() const override { return true; }
    void inDeinitialise() override {}
    ERHError* inInitialise(AppSettings*) override { return nullptr; }
    void inSetBarcodeReaderActive(bool) override {}
    void inRegisterCaller(BarExternalBarcodeReaderCbif* c) override { receiver = c; }
    void inSetIniFileName(OMString) override {}

    BarExternalBarcodeReaderCbif* receiver = nullptr;
};

// The printer's counterpart: it keeps the registered receiver, and its prints and paper feeds
// succeed without doing anything.
class FakePrinter : public PriInternalPrinter {
public:
    bool classInvariant() const override { return true; }
    ERHError* feedPaper() override { return nullptr; }
    void inDeinitialise() override {}
    ERHError* inInitialise(AppSettings*) override { return nullptr; }
    ERHError* printResult(PriPrintData*) override { return nullptr; }
    ERHError* printRunListEntry(PriPrintData*) override { return nullptr; }
    void inRegisterCaller(PriInternalPrinterCbif* c) override { receiver = c; }
    void inSetIniFileName(OMString) override {}

    PriInternalPrinterCbif* receiver = nullptr;
};

TEST_F(CallBackHandlerTest, RegistersItsPartsWithTheSessionTheReaderAndThePrinter) {
    // The three must exist before the handler registers, since it takes no argument and has to
    // find each module's current instance by itself.
    FakeSession session;
    FakeReader reader;
    FakePrinter printer;
    handler.registerWithSession();
    handler.registerWithExternalBarcodeReader();
    handler.registerWithInternalPrinter();
    // The handler is registered under three different base types. The casts matter because each
    // base may lie at its own address within the one object.
    ASSERT_EQ(session.receiver, static_cast<SessionCbif*>(&handler));
    ASSERT_EQ(reader.receiver, static_cast<BarExternalBarcodeReaderCbif*>(&handler));
    ASSERT_EQ(printer.receiver, static_cast<PriInternalPrinterCbif*>(&handler));

    // Reports through the registered parts reach the window.
    ReportWindow window;
    handler.setWindow(window.handle());
    session.receiver->icStartUpFinished();
    // Called through the interface pointer, not the handler, so the test covers the route a
    // module's report takes. The window deletes both objects on delivery.
    reader.receiver->icBarcodeTextRead(new BarBarcodeText(OMString("P-1")));
    printer.receiver->icPrinterError(new ERHError(15003, 1, 0));
    pump();
    ASSERT_EQ(window.received.size(), 3u);
    EXPECT_EQ(window.received[0].code, 14u);
    EXPECT_EQ(window.received[1].code, 16u);
    EXPECT_EQ(window.received[2].code, 2u);
}

TEST_F(CallBackHandlerTest, RegistrationWithoutTheModuleIsAFailedCheckAndNoCrash) {
    std::vector<std::string> failed;
    // Read once before the calls, so that checks which failed earlier are not counted among the
    // three expected.
    PLAContract::getFailedChecks(failed);
    const int mode = PLAContract::getMessageBoxMode();
    // The mode is shared by the whole program, so the old value is put back once the checks have
    // been read.
    PLAContract::setMessageBoxMode(0);
    handler.registerWithSession();
    handler.registerWithExternalBarcodeReader();
    handler.registerWithInternalPrinter();
    PLAContract::getFailedChecks(failed);
    PLAContract::setMessageBoxMode(mode);
    // One entry for each of the three registrations, with the text of the failed condition. That
    // all three appear also shows that a failed check returned to the test instead of ending it.
    EXPECT_EQ(failed, (std::vector<std::string>(3, "m_pInstance != 0")));
}

} // namespace
