/*
 * Carries replies to the PC one at a time and hands the PC's payloads to the command handler. The
 * public calls only generate events, and the state machine in takeTransition does the work when
 * they are dispatched. A reply is framed into m_sendQueue, and its head is sent and repeated until
 * an acknowledgement with its sequence number arrives or the failures reach the limit. Received
 * data frames are acknowledged, checked for repetition and passed on. The reply counters have
 * their own mutex, because sendData charges them before its event is dispatched.
 */
#include "ComPacketIOImpl.h"

#include "ComEvents.h"
#include "ComSerialData.h"
#include "ComSerialSend.h"
#include "SerCmdHandler.h"

#include "LumLog.h"
#include "placontract.h"

#include "oxf/OMThread.h"

ComPacketIOImpl::ComPacketIOImpl(OMThread* context) {
    if (context != nullptr) {
        setThread(context, 0);
    }
}

ComPacketIOImpl::~ComPacketIOImpl() {
    stopDispatching(); // no handler runs while the members go
    // The handler (deleted after the packet layer) and its threads must not
    // answer through this object any more.
    if (SerCmdHandler* handler = itsSerCmdHandler.exchange(nullptr)) {
        handler->setItsSerCmdHandlerCbIf(nullptr);
    }
    m_sendQueue.clear();
    m_replyLengths.clear();
}

bool ComPacketIOImpl::isConnectedState(State state) {
    return state == State::Idle || state == State::WaitingForAck || state == State::AckReceived;
}

bool ComPacketIOImpl::classInvariant() const {
    const void* self = this;
    PLA_CHECK("Invariant", self != nullptr, "this != 0");
    const State state = m_state.load();
    switch (state) {
    case State::None:
    case State::Start:
    case State::Unconnected:
        break;
    case State::Idle:
    case State::WaitingForAck:
    case State::AckReceived:
        // This is why the transition to Idle calls connectHandler before it enters the state.
        PLA_CHECK("Invariant", itsSerCmdHandler.load() != nullptr,
                  "The callback interface in ComPacketIo is Null.");
        break;
    default:
        PLA_CHECK("Invariant", false, "ComPacketIOImpl Unknown state");
        break;
    }
    return true;
}

// ---------------------------------------------------------------- interfaces

void ComPacketIOImpl::frameReceived(ComSerialData* pData) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", pData != nullptr, "(pData!=NULL)")) {
        return;
    }
    // The event owns the frame from here, so it is freed even if no state handles the event.
    gen(new evFrameReceived(pData));
}

void ComPacketIOImpl::connect(SerCmdHandler* pCmdRec) {
    PLA_INVARIANT(classInvariant());
    gen(new evConnect(pCmdRec));
}

void ComPacketIOImpl::sendData(const uint8_t* pData, int length) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", pData != nullptr && length >= 1, "pData!=0")) {
        return;
    }
    // Bounded before anything is copied: a PC that acknowledges nothing
    // cannot grow the instrument's memory.
    if (!takeReply(length)) {
        LUM_LOG_ERROR(0, L"ComPacketIOImpl: send queue full (%d replies, %lld bytes), reply of %d bytes dropped",
                      queuedReplies(), static_cast<long long>(queuedBytes()), length);
        return;
    }
    gen(new evQueueData(pData, length));
}

// Charges one reply against both limits. When nothing is queued, a reply of any length is
// accepted, so one longer than kMaxQueuedBytes can still be sent. Otherwise the sum may reach the
// limit but not pass it: with a limit of 1000 and 900 queued, 100 bytes fit and 101 do not.
bool ComPacketIOImpl::takeReply(int length) {
    std::lock_guard lock(m_replyMutex);
    if (m_queuedReplies > 0 &&
        (m_queuedReplies >= kMaxQueuedReplies || m_queuedBytes + length > kMaxQueuedBytes)) {
        return false;
    }
    ++m_queuedReplies;
    m_queuedBytes += length;
    return true;
}

void ComPacketIOImpl::releaseReply(int64_t length) {
    std::lock_guard lock(m_replyMutex);
    // Keeps the count from going below zero.
    if (m_queuedReplies > 0) {
        --m_queuedReplies;
        m_queuedBytes -= length;
    }
}

int ComPacketIOImpl::queuedReplies() const {
    std::lock_guard lock(m_replyMutex);
    return m_queuedReplies;
}

int64_t ComPacketIOImpl::queuedBytes() const {
    std::lock_guard lock(m_replyMutex);
    return m_queuedBytes;
}

// ---------------------------------------------------------------- operations

void ComPacketIOImpl::connectHandler(SerCmdHandler* pCmdRec) {
    PLA_INVARIANT(classInvariant());
    // The receiver is in place before the port opens and the PC can send anything.
    setItsSerCmdHandler(pCmdRec);
    if (ComSerialSend* sender = ComSerialSend::instance()) {
        sender->openPort();
    }
}

void ComPacketIOImpl::queueFrame(const uint8_t* pData, int length) {
    if (!PLA_CHECK("Require", pData != nullptr && length >= 1, "pData!=0")) {
        // sendData has already charged this reply, so a rejected one must give its share back.
        releaseReply(length);
        return;
    }
    m_sendQueue.push_back(std::make_unique<ComSerialData>(pData, length));
    // Kept in step with m_sendQueue, one entry per frame. removeHead must release the length that
    // was charged, and the frame's own length includes the framing.
    m_replyLengths.push_back(length);
}

// Returns whether there is a head to wait for, not whether it was sent now. With no sender, or a
// transmission still pending, the result is still true, and the time-out in WaitingForAck brings
// the next attempt. The head stays in the queue for repeats until removeHead.
bool ComPacketIOImpl::sendHead() {
    if (m_sendQueue.empty()) {
        return false;
    }
    ComSerialSend* sender = ComSerialSend::instance();
    // One transmission pending at most: while the last one is queued or
    // being written, another copy would only pile up behind it.
    if (sender != nullptr && !transmissionPending()) {
        sender->send(m_sendQueue.front().get());
    }
    return true;
}

bool ComPacketIOImpl::transmissionPending() const {
    const ComSerialSend* sender = ComSerialSend::instance();
    return sender != nullptr && sender->pendingFrames() > 0;
}

bool ComPacketIOImpl::resendHead() {
    if (m_sendQueue.empty()) {
        return false;
    }
    // The first transmission counts too. With a limit of 3, the first and second failures each
    // lead to a repeat and the third gives up.
    if (++m_failedTransmissions >= m_maxFailedTransmissions) {
        giveUp();
        return false;
    }
    return sendHead();
}

// Needs a non-empty queue, and logs first because removeHead discards the head and clears the
// failure count. Emptying through removeHead returns each reply's share of the limits before
// m_linkDown is called.
void ComPacketIOImpl::giveUp() {
    LUM_LOG_ERROR(0, L"ComPacketIOImpl: packet %d not acknowledged after %d transmissions, link down",
                  m_sendQueue.front()->getSequenceNumber(), m_failedTransmissions);
    while (!m_sendQueue.empty()) {
        removeHead();
    }
    if (m_linkDown) {
        m_linkDown();
    }
}

void ComPacketIOImpl::removeHead() {
    if (m_sendQueue.empty()) {
        return;
    }
    PLA_CHECK("Check expr", m_sendQueue.front() != nullptr, "pData != 0");
    m_sendQueue.pop_front();
    if (!m_replyLengths.empty()) {
        releaseReply(m_replyLengths.front());
        m_replyLengths.pop_front();
    }
    // The next head starts with its full number of attempts.
    m_failedTransmissions = 0;
}

bool ComPacketIOImpl::isHeadSequence(int sequence) const {
    if (!PLA_CHECK("Check expr", !m_sendQueue.empty(), "The first packet in queue is missing")) {
        return false;
    }
    return m_sendQueue.front()->getSequenceNumber() == sequence;
}

void ComPacketIOImpl::handleFrame(ComSerialData* pData) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", pData != nullptr, "(pData!=NULL)")) {
        return;
    }
    // Takes ownership, so the frame is freed on each way out and stays alive during
    // receiveCommand.
    std::unique_ptr<ComSerialData> frame(pData);
    if (!frame->isValid()) {
        return; // the PC notices the missing acknowledgement
    }
    const int n = frame->getSequenceNumber();
    if (frame->isAck()) {
        // Passed on as an event instead of changing state here: takeTransition re-enters the state
        // it saved once this method returns, which would undo the change.
        gen(new evAckReceived(n));
        return;
    }
    if (frame->isResendRequest()) {
        gen(new evResendRequest());
        return;
    }
    // Every valid data frame is acknowledged, repeats included.
    if (ComSerialSend* sender = ComSerialSend::instance()) {
        // Comes before the test for repeats. If the acknowledgement of packet 5 is lost, the PC
        // sends 5 again; it is acknowledged again but not executed twice.
        sender->writeFrame(ComSerialData(n));
    }
    // While firstFrame is set there is no earlier number to compare with, so the first packet is
    // accepted whatever its number.
    if (firstFrame == 0 && n == lastReceivedSequence) {
        return; // the PC did not see the acknowledgement of the last one
    }
    const uint8_t* payload = frame->getPayload();
    if (payload == nullptr) {
        // No command record to hand on.
        LUM_LOG_ERROR(0, L"ComPacketIOImpl: empty packet %d dropped", n);
        return;
    }
    // Reached only with a payload, so an empty packet does not change which number counts as a
    // repeat.
    firstFrame = 0;
    lastReceivedSequence = n;
    if (SerCmdHandler* handler = itsSerCmdHandler.load()) {
        handler->receiveCommand(payload, frame->getLength() - ComSerialData::kFrameOverhead);
    }
}

// ---------------------------------------------------------------- statechart

void ComPacketIOImpl::enterDefaultState() {
    enterState(State::Start);
}

void ComPacketIOImpl::enterState(State state) {
    setState(state);
    switch (state) {
    case State::Start:
    case State::AckReceived:
        // These two states wait for no outside event. Counting them as null configurations makes
        // the framework deliver OMEventIdNull, on which takeTransition moves on.
        incrementNullConfig();
        break;
    case State::WaitingForAck:
        armTimeout(kResendTimeout, kResendMs);
        break;
    default:
        break;
    }
}

// Undoes what enterState did for the current state. It reads m_state, so it must run before
// enterState sets the new one; otherwise the null count or the time-out would be left behind.
void ComPacketIOImpl::exitState() {
    switch (m_state.load()) {
    case State::Start:
    case State::AckReceived:
        decrementNullConfig();
        break;
    case State::WaitingForAck:
        disarmTimeout(kResendTimeout);
        break;
    default:
        break;
    }
}

int ComPacketIOImpl::dispatchEvent(OMEventId /*id*/) {
    PLA_INVARIANT(classInvariant());
    return takeTransition();
}

// Returns 1 when the event was consumed, even if the state stays the same, and 0 when the current
// state has no use for it.
int ComPacketIOImpl::takeTransition() {
    const State state = m_state.load();
    if (isConnectedState(state) && isEvent(evFrameReceived::classId)) {
        // Out of the sub-state and back in through its history.
        exitState();
        // release hands the frame from the event to handleFrame, so it has one owner. Re-entering
        // WaitingForAck afterwards starts the resend time-out again.
        handleFrame(currentEventAs<evFrameReceived>()->frame.release());
        enterState(state);
        return 1;
    }
    switch (state) {
    case State::Start:
        if (isEvent(OMEventIdNull)) {
            exitState();
            enterState(State::Unconnected);
            return 1;
        }
        break;
    case State::Unconnected:
        if (isEvent(evConnect::classId)) {
            SerCmdHandler* handler = currentEventAs<evConnect>()->handler;
            // Without a receiver of the payloads the link stays down.
            if (!PLA_CHECK("Require", handler != nullptr, "pCmdRec != 0")) {
                // Consumed without leaving Unconnected, so a later evConnect can still succeed.
                return 1;
            }
            exitState();
            connectHandler(handler);
            enterState(State::Idle);
            return 1;
        }
        break;
    case State::Idle:
        if (isEvent(evQueueData::classId)) {
            const auto* event = currentEventAs<evQueueData>();
            exitState();
            queueFrame(event->data.data(), static_cast<int>(event->data.size()));
            // Idle is entered with an empty queue, so the reply just queued is the head and goes
            // out at once.
            sendHead();
            enterState(State::WaitingForAck);
            return 1;
        }
        // A late acknowledgement, for example the second one for a frame that was sent twice, has
        // nothing left to confirm.
        if (isEvent(evAckReceived::classId)) {
            return 1;
        }
        break;
    case State::WaitingForAck:
        // Acknowledgements are not held back here: one for an earlier copy may arrive while a
        // repeat is still being written.
        if (transmissionPending() && (isTimeout(kResendTimeout) || isEvent(evResendRequest::classId))) {
            // The frame is on its way still (a long one at the line's pace,
            // or a stuck line until the write's own deadline): no copy, and
            // no failure yet; the time-out starts again.
            if (isTimeout(kResendTimeout)) {
                exitState();
                enterState(State::WaitingForAck);
            }
            return 1;
        }
        if (isTimeout(kResendTimeout) || isEvent(evResendRequest::classId)) {
            exitState();
            // resendHead returns false once it has given up and emptied the queue, and the link
            // then rests in Idle.
            enterState(resendHead() ? State::WaitingForAck : State::Idle);
            return 1;
        }
        if (isEvent(evAckReceived::classId)) {
            const int n = currentEventAs<evAckReceived>()->sequenceNumber;
            exitState();
            if (isHeadSequence(n)) {
                removeHead();
                enterState(State::AckReceived);
            } else {
                // An acknowledgement with another number counts as a failed transmission. If 7 is
                // the head and 6 arrives, 7 stays in the queue and is tried again.
                enterState(resendHead() ? State::WaitingForAck : State::Idle);
            }
            return 1;
        }
        if (isEvent(evQueueData::classId)) {
            const auto* event = currentEventAs<evQueueData>();
            exitState();
            queueFrame(event->data.data(), static_cast<int>(event->data.size()));
            // The new reply only joins the queue, as the head is still unacknowledged. Re-entering
            // the state starts the time-out again.
            enterState(State::WaitingForAck);
            return 1;
        }
        break;
    case State::AckReceived:
        if (isEvent(OMEventIdNull)) {
            exitState();
            // The acknowledged frame is already gone, so this sends the next reply, or returns to
            // Idle when none is left.
            enterState(sendHead() ? State::WaitingForAck : State::Idle);
            return 1;
        }
        break;
    case State::None:
        break;
    }
    return 0;
}
