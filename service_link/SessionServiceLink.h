#pragma once
// The link objects of a connection over the serial link's own classes: the
// receiver on its own thread, the sender and the packet layer on the
// framework's main thread. The command handler is the service command handler
// (SerCmdHandlerImplWinCE), or what the factory given at construction makes.
#include "ServiceLink.h"

#include <functional>
#include <memory>

class ComPacketIOImpl;
class ComSerialReceiveImpl;
class ComSerialSendImpl;

class SessionServiceLink : public ServiceLink {
public:
    // Creates, starts and hands over a new handler.
    using HandlerFactory = std::function<ServiceCommandHandler*()>;

    explicit SessionServiceLink(HandlerFactory handlerFactory = {});
    ~SessionServiceLink() override;
    SessionServiceLink(const SessionServiceLink&) = delete;
    SessionServiceLink& operator=(const SessionServiceLink&) = delete;

    void createReceiver() override;
    void createSender() override;
    void createPacketLayer() override;
    ServiceCommandHandler* createHandler() override;
    SerCmdHandlerCbIf* getPacketLayerCbIf() override;
    void configureSender(AppSettings* settings) override;
    void setModemMode(int useModem) override;
    void connectPacketLayer(SerCmdHandler* handler) override;
    void setStopReading(int flag) override;
    int getStopReading() override;
    void deleteReceiver() override;
    void closeCommPort() override;
    void deleteSender() override;
    void deletePacketLayer() override;

    ComSerialReceiveImpl* getReceiver() const { return m_receiver.get(); }
    ComSerialSendImpl* getSender() const { return m_sender.get(); }
    ComPacketIOImpl* getPacketLayer() const { return m_packetLayer.get(); }

private:
    HandlerFactory m_handlerFactory;
    std::unique_ptr<ComSerialReceiveImpl> m_receiver;
    std::unique_ptr<ComSerialSendImpl> m_sender;
    std::unique_ptr<ComPacketIOImpl> m_packetLayer;
};
