#pragma once
// The objects of one connection to the service PC as the session creates
// and deletes them: the serial receiver, the serial sender, the packet layer
// (each registered as its singleton and started on creation) and the
// service command handler, which the session owns.
#include "ServiceLink.h"

#include <memory>

class ComPacketIOImpl;
class ComSerialReceiveImpl;
class ComSerialSendImpl;

class ServiceLinkImpl : public ServiceLink {
public:
    ServiceLinkImpl();
    ~ServiceLinkImpl() override;
    ServiceLinkImpl(const ServiceLinkImpl&) = delete;
    ServiceLinkImpl& operator=(const ServiceLinkImpl&) = delete;

    void createReceiver() override;
    void createSender() override;
    void createPacketLayer() override;
    // A new SerCmdHandlerImplWinCE with its behaviour started.
    ServiceCommandHandler* createHandler() override;

    SerCmdHandlerCbIf* getPacketLayerCbIf() override;
    void setModemMode(int useModem) override;
    void setStopReading(int flag) override;
    int getStopReading() override;

    void deleteReceiver() override;
    void closeCommPort() override;
    void deleteSender() override;
    void deletePacketLayer() override;

private:
    std::unique_ptr<ComSerialReceiveImpl> m_receiver;
    std::unique_ptr<ComSerialSendImpl> m_sender;
    std::unique_ptr<ComPacketIOImpl> m_packet;
};
