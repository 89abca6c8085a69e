#pragma once
// The serial receiver: reads the service link's port on a thread of its
// own, assembles the bytes into frames and hands every frame that ended
// with DLE ETX to the packet layer (which checks it). Reading starts when
// the sender passes the open port; it ends when the session sets the stop
// flag, which the loop clears again once it has ended.
//
//   waitingForPort --evStartPortReading / takePortHandle, readLoop--> reading
//
// The read loop runs inside that transition and holds the thread until it
// is stopped; an idle port is polled every 100 ms.
#include "ComSerialReceive.h"

#include "plareactive.h"

#include "oxf/OMThread.h"

#include <atomic>
#include <memory>

class ComSerialData;

class ComSerialReceiveImpl : public OMThread, public PLAReactive, public ComSerialReceive {
public:
    enum class State { None = -1, WaitingForPort = 0, Reading = 1 };
    // Real time: the wait for bytes on an idle line.
    static constexpr unsigned kIdlePollMs = 100;

    ComSerialReceiveImpl();
    ~ComSerialReceiveImpl() override;

    // Enters waitingForPort, then starts the thread.
    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override { return static_cast<int>(m_state.load()); }
    State getState() const { return m_state.load(); }
    bool classInvariant() const;

    // ComSerialReceive
    void startReading(plat::SerialPort* portHandle) override;
    void setReadPaused(int flag) override { readPaused.store(flag != 0 ? 1 : 0); }
    int getReadPaused() const { return readPaused.load(); }

    void setStopReading(int flag) { stopReading.store(flag != 0 ? 1 : 0); }
    int getStopReading() const { return stopReading.load(); }
    plat::SerialPort* getPortHandle() const { return m_port.load(); }

private:
    void takePortHandle(plat::SerialPort* portHandle);
    // One byte, waiting at most waitMs for it; false when none came.
    bool readByte(unsigned waitMs);
    void readLoop();
    bool prEnded() const { return stopReading.load() != 0 || m_ending.load(); }

    std::atomic<State> m_state{State::None};
    std::atomic<int> stopReading{0};
    std::atomic<int> readPaused{0};
    std::atomic<bool> m_ending{false}; // the destructor ends the loop
    std::atomic<plat::SerialPort*> m_port{nullptr};
    std::unique_ptr<ComSerialData> m_frame; // the loop's
};
