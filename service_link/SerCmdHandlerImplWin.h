#pragma once
// The platform-independent part of the service command handler: takes each
// payload of the packet layer as a pending command record, serves one per
// evCommandReceived and sends replies and status records through the reply
// channel.
//
//   serving --evCommandReceived / handleNextCommand--> serving
//
// No thread of its own: it runs on the framework's main thread with the
// session and the packet layer. Replies may leave from other threads too
// (the calibrations'); the reply channel is guarded so that it can be closed
// while they run.
#include "ServiceLink.h"

#include "plareactive.h"

#include "oxf/OMArray.h"
#include "oxf/OMString.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class CmdData;
class OMThread;
class SerCmdHandlerCbIf;

class SerCmdHandlerImplWin : public PLAReactive, public ServiceCommandHandler {
public:
    enum class State { None = -1, Serving = 0 };
    static constexpr int32_t kStatusId = 21;

    explicit SerCmdHandlerImplWin(OMThread* context = nullptr);
    ~SerCmdHandlerImplWin() override;
    SerCmdHandlerImplWin(const SerCmdHandlerImplWin&) = delete;
    SerCmdHandlerImplWin& operator=(const SerCmdHandlerImplWin&) = delete;

    // SerCmdHandler
    // A payload that holds no complete command record is logged and dropped.
    void receiveCommand(const uint8_t* pData, int length) override;
    // Null closes the channel once a reply that is going out has gone; what
    // reports after that is dropped.
    void setItsSerCmdHandlerCbIf(SerCmdHandlerCbIf* pCbIf) override;
    SerCmdHandlerCbIf* getItsSerCmdHandlerCbIf() const;

    bool classInvariant() const;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override { return static_cast<int>(m_state.load()); }
    State getState() const { return m_state.load(); }
    int pendingCommands() const { return pending.getCount(); }

    // Any thread.
    virtual void sendStatus(const OMString& text, int commandId, int code);
    virtual bool handleNextCommand() = 0;

protected:
    // A reply with a copy of the data; any thread.
    void sendReply(int32_t id, int32_t length, const uint8_t* pData);
    void sendCommand(const CmdData& cmd);
    // Takes the command at index 0 out of the pending collection (the last
    // one moves into its place); null when none is pending.
    CmdData* takeNextCommand();
    // From now on nothing is sent, silently (the handler is going).
    void closeChannel();

private:
    void sendBytes(const uint8_t* pData, int length);

    OMArray<CmdData*> pending{20};
    mutable std::mutex m_channelMutex; // held while a reply goes out
    SerCmdHandlerCbIf* itsSerCmdHandlerCbIf = nullptr;
    bool m_closed = false; // set to null on purpose
    std::atomic<State> m_state{State::None};
};
