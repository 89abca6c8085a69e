/*
 * Queues incoming service commands and sends their answers. A payload that parses becomes one
 * owned record in pending plus one event, and dispatchEvent turns that event into one
 * handleNextCommand call of the derived class. Status records and replies leave by one path
 * through sendCommand to sendBytes, which holds the channel mutex. The pending collection has no
 * lock, so receiving and dispatching must share a thread.
 */
#include "SerCmdHandlerImplWin.h"

#include "CmdData.h"
#include "SerCmdEvents.h"
#include "SerCmdHandlerCbIf.h"
#include "SerCmdRecords.h"

#include "LumLog.h"
#include "placontract.h"

#include "oxf/OMThread.h"

SerCmdHandlerImplWin::SerCmdHandlerImplWin(OMThread* context) {
    if (context != nullptr) {
        setThread(context, 0);
    }
}

SerCmdHandlerImplWin::~SerCmdHandlerImplWin() {
    stopDispatching();
    closeChannel();
    // Commands never served are still owned here, because receiveCommand released them from their
    // unique_ptr.
    for (int32_t i = 0; i < pending.getCount(); ++i) {
        delete pending.getAt(i);
    }
    pending.removeAll();
}

bool SerCmdHandlerImplWin::classInvariant() const {
    const void* self = this;
    PLA_CHECK("Invariant", self != nullptr, "this != 0");
    return true;
}

void SerCmdHandlerImplWin::enterDefaultState() {
    m_state.store(State::Serving);
}

int SerCmdHandlerImplWin::dispatchEvent(OMEventId /*id*/) {
    PLA_INVARIANT(classInvariant());
    // An event that comes before the Serving state counts as not handled, and its command stays in
    // pending.
    if (m_state.load() == State::Serving && isEvent(evCommandReceived::classId)) {
        handleNextCommand();
        return 1;
    }
    return 0;
}

void SerCmdHandlerImplWin::receiveCommand(const uint8_t* pData, int length) {
    PLA_INVARIANT(classInvariant());
    std::unique_ptr<CmdData> cmd = pData != nullptr ? CmdData::parse(pData, length) : nullptr;
    if (!cmd) {
        LUM_LOG_ERROR(0, L"Service command of %d bytes dropped: no complete command record", length);
        return;
    }
    // Added before the event is generated, so that the event finds its record.
    pending.add(cmd.release());
    gen(new evCommandReceived());
}

CmdData* SerCmdHandlerImplWin::takeNextCommand() {
    if (pending.getCount() == 0) {
        return nullptr;
    }
    // With A, B and C pending, C moves into A's place, so the order served is A, C, B.
    CmdData* cmd = pending.getAt(0);
    pending.removeAt(0);
    return cmd;
}

void SerCmdHandlerImplWin::setItsSerCmdHandlerCbIf(SerCmdHandlerCbIf* pCbIf) {
    std::lock_guard lock(m_channelMutex);
    itsSerCmdHandlerCbIf = pCbIf;
    // Cleared on purpose: what still reports is dropped without a check.
    m_closed = pCbIf == nullptr;
}

SerCmdHandlerCbIf* SerCmdHandlerImplWin::getItsSerCmdHandlerCbIf() const {
    std::lock_guard lock(m_channelMutex);
    return itsSerCmdHandlerCbIf;
}

void SerCmdHandlerImplWin::closeChannel() {
    setItsSerCmdHandlerCbIf(nullptr);
}

void SerCmdHandlerImplWin::sendBytes(const uint8_t* pData, int length) {
    // Held through sendData. The mutex is not recursive, so sendData must not come back to a send,
    // the setter or the getter on this thread.
    std::lock_guard lock(m_channelMutex);
    // Tells a channel closed on purpose from one that was not set yet; the latter fails the
    // contract check below.
    if (m_closed) {
        return;
    }
    if (PLA_CHECK("Require", itsSerCmdHandlerCbIf != nullptr, "itsSerCmdHandlerCbIf!=NULL")) {
        itsSerCmdHandlerCbIf->sendData(pData, length);
    }
}

void SerCmdHandlerImplWin::sendCommand(const CmdData& cmd) {
    const auto wire = cmd.serialise();
    sendBytes(wire.get(), cmd.getTotalLength());
}

void SerCmdHandlerImplWin::sendReply(int32_t id, int32_t length, const uint8_t* pData) {
    sendCommand(CmdData(id, length, pData));
}

void SerCmdHandlerImplWin::sendStatus(const OMString& text, int commandId, int code) {
    const StatusRecord status(code, text.getBuffer(), commandId);
    const auto bytes = status.serialise();
    sendReply(kStatusId, StatusRecord::kSize, bytes.get());
}
