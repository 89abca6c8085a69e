#pragma once
// The packet layer between the serial link and the service command handler.
// It acknowledges every valid data frame from the PC at once and hands each
// new payload to the handler (a frame repeating the one before is dropped);
// it frames every reply of the handler and sends it stop-and-wait: one frame
// in flight, sent again every 5000 ms until the PC acknowledges it.
//
//   start        --[completion]-->                      unconnected
//   unconnected  --evConnect / connectHandler-->        connected.idle
//   idle         --evQueueData / queueFrame, sendHead--> waitingForAck
//   idle         --evAckReceived-->                     idle
//   waitingForAck --tm(5000) / sendHead-->              waitingForAck
//   waitingForAck --evResendRequest / sendHead-->       waitingForAck
//   waitingForAck --evAckReceived[head] / removeHead--> ackReceived
//   waitingForAck --evAckReceived[else] / sendHead-->   waitingForAck
//   waitingForAck --evQueueData / queueFrame-->         waitingForAck
//   ackReceived  --[completion, sendHead]-->            waitingForAck
//   ackReceived  --[completion, else]-->                idle
//   connected    --evFrameReceived / handleFrame-->     the same sub-state (history)
//
// Every transition into waitingForAck (also back into it) restarts the
// resend time-out. No thread of its own: it runs on the framework's main
// thread with the sender and the command handler.
//
// A hostile or stuck PC holds nothing: at most one transmission of the
// frame in flight is pending in the sender (a resend while one is queued or
// being written is left out); after kMaxFailedTransmissions transmissions
// that went unacknowledged for a resend time after they were written, or
// that the PC asked to repeat, the frame is given up, the
// queue dropped and the link reported down (the session's disconnection);
// the replies waiting are bounded in number and bytes (a reply beyond the
// bound is dropped and logged).
#include "ComPacketIO.h"
#include "SerCmdHandlerCbIf.h"

#include "plareactive.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class ComSerialData;
class OMThread;

class ComPacketIOImpl : public PLAReactive, public ComPacketIO, public SerCmdHandlerCbIf {
public:
    enum class State { None = -1, Start = 0, Unconnected = 1, Idle = 2, WaitingForAck = 3, AckReceived = 4 };
    static constexpr int16_t kResendTimeout = 1;
    static constexpr uint32_t kResendMs = 5000;
    static constexpr int kMaxFailedTransmissions = 12;
    // The replies waiting to be framed, sent or acknowledged: a reply is
    // taken while fewer than kMaxQueuedReplies wait and the bytes stay
    // within kMaxQueuedBytes (one reply alone is always taken).
    static constexpr int kMaxQueuedReplies = 64;
    static constexpr int64_t kMaxQueuedBytes = 4 * 1024 * 1024;

    // Runs on the framework's main thread unless a thread is given.
    explicit ComPacketIOImpl(OMThread* context = nullptr);
    ~ComPacketIOImpl() override;

    // ComPacketIO
    void frameReceived(ComSerialData* pData) override;
    void connect(SerCmdHandler* pCmdRec) override;
    // SerCmdHandlerCbIf: copies the bytes and queues them; any thread.
    void sendData(const uint8_t* pData, int length) override;

    bool classInvariant() const;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override { return static_cast<int>(m_state.load()); }
    State getState() const { return m_state.load(); }

    SerCmdHandler* getItsSerCmdHandler() const { return itsSerCmdHandler.load(); }
    void setItsSerCmdHandler(SerCmdHandler* handler) { itsSerCmdHandler.store(handler); }
    int getFirstFrame() const { return firstFrame; }
    int getLastReceivedSequence() const { return lastReceivedSequence; }
    // Frames waiting to be sent or acknowledged, the one in flight first
    // (on the packet layer's thread).
    std::size_t queuedFrames() const { return m_sendQueue.size(); }
    // Replies taken by sendData and not yet acknowledged or dropped, and
    // their bytes (any thread).
    int queuedReplies() const;
    int64_t queuedBytes() const;

    // Called (on the packet layer's thread) when a frame is given up; the
    // session's link passes its disconnection.
    void setLinkDownHandler(std::function<void()> handler) { m_linkDown = std::move(handler); }
    void setMaxFailedTransmissions(int n) { m_maxFailedTransmissions = n; }

private:
    void queueFrame(const uint8_t* pData, int length);
    bool isHeadSequence(int sequence) const;
    void handleFrame(ComSerialData* pData);
    bool sendHead();
    // A (re)transmission of the frame in flight that has failed: counted,
    // and once too many the link goes down (false); else sendHead.
    bool resendHead();
    bool transmissionPending() const;
    void removeHead();
    void giveUp();
    // Accounting of the replies waiting.
    bool takeReply(int length);
    void releaseReply(int64_t length);
    void connectHandler(SerCmdHandler* pCmdRec);

    int takeTransition();
    void enterState(State state);
    void exitState();
    void setState(State state) { m_state.store(state); }
    static bool isConnectedState(State state);

    // Read by classInvariant on the callers' threads.
    std::atomic<State> m_state{State::None};
    int firstFrame = 1;
    int lastReceivedSequence = -1;
    std::deque<std::unique_ptr<ComSerialData>> m_sendQueue;
    std::deque<int> m_replyLengths; // the reply bytes of each queued frame
    std::atomic<SerCmdHandler*> itsSerCmdHandler{nullptr};
    int m_failedTransmissions = 0; // of the frame in flight
    int m_maxFailedTransmissions = kMaxFailedTransmissions;
    std::function<void()> m_linkDown;
    mutable std::mutex m_replyMutex; // sendData runs on any thread
    int m_queuedReplies = 0;
    int64_t m_queuedBytes = 0;
};
