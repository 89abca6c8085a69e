#pragma once
// Start and end of the execution framework.
//
//   OXF::init(0, nullptr, 0, nullptr, 100, 100, 1); // timer manager, main thread, handle closer
//   ... create and start the reactive objects ...
//   OXF::start(1);  // the main thread's loop runs on a thread of its own
#include "oxf/OMReactive.h"
#include "oxf/OMThread.h"

#include <cstdint>

class OXF {
public:
    // A tickMs or maxTimeouts of 0 means 100. argc, argv, port and host are
    // not used. Returns 1.
    static int init(int argc = 0, char** argv = nullptr, unsigned port = 0, const char* host = nullptr,
                    unsigned tickMs = 100, unsigned maxTimeouts = 100, int realTime = 1);
    // fork 1: returns at once, the main loop runs on a new thread; fork 0:
    // the caller runs the main loop until it ends.
    static void start(int fork = 1);
    // Stops every framework thread cooperatively and frees the framework.
    static void end();
    // Blocks the caller for ms on the framework's clock.
    static void delay(uint32_t ms);
};

// The framework's own active object that closes the handles of ended
// framework threads, one at a time, on its guarded thread.
class NTHandleCloser : public OMThread, public OMReactive, public OMManagedObject {
public:
    NTHandleCloser();
    ~NTHandleCloser() override;
    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    using OMManagedObject::operator new;
    using OMManagedObject::operator delete;

    // The running closer, null before OXF::init and after OXF::end.
    static NTHandleCloser* instance();
    int closedCount() const { return m_closed.load(); }

private:
    int m_state = 0;
    int m_subState = 0;
    std::atomic<int> m_closed{0};
};
