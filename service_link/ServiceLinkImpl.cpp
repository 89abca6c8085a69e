/*
 * Builds and tears down the serial objects of one PC connection, with a separate create and delete
 * call per object so that the caller sets the order. The receiver, sender and packet layer stay
 * owned here, while a new handler is handed out and not kept. Settings and queries pass to the
 * object concerned, so they take effect only between its creation and its deletion.
 */
#include "ServiceLinkImpl.h"

#include "ComPacketIOImpl.h"
#include "ComSerialReceiveImpl.h"
#include "ComSerialSendImpl.h"
#include "SerCmdHandlerImplWinCE.h"

#include "placontract.h"

ServiceLinkImpl::ServiceLinkImpl() = default;

// Whatever is still there goes in the disconnection's order.
ServiceLinkImpl::~ServiceLinkImpl() {
    deleteReceiver();
    // Works through the sender, so it has to come before deleteSender; afterwards it would find no
    // sender and do nothing.
    closeCommPort();
    deleteSender();
    deletePacketLayer();
}

void ServiceLinkImpl::createReceiver() {
    m_receiver = std::make_unique<ComSerialReceiveImpl>();
    m_receiver->startBehavior();
}

void ServiceLinkImpl::createSender() {
    m_sender = std::make_unique<ComSerialSendImpl>();
    m_sender->startBehavior();
}

void ServiceLinkImpl::createPacketLayer() {
    m_packet = std::make_unique<ComPacketIOImpl>();
    m_packet->startBehavior();
}

ServiceCommandHandler* ServiceLinkImpl::createHandler() {
    auto* handler = new SerCmdHandlerImplWinCE();
    handler->startBehavior();
    return handler;
}

SerCmdHandlerCbIf* ServiceLinkImpl::getPacketLayerCbIf() {
    // The result of the check is not used, so without a packet layer the caller gets null.
    PLA_CHECK("Require", m_packet != nullptr, "itsComPacketIO!=NULL");
    return m_packet.get();
}

void ServiceLinkImpl::setModemMode(int useModem) {
    if (PLA_CHECK("Require", m_sender != nullptr, "itsComSerialSend!=NULL")) {
        m_sender->setModemMode(useModem);
    }
}

void ServiceLinkImpl::setStopReading(int flag) {
    if (m_receiver) {
        m_receiver->setStopReading(flag);
    }
}

// No receiver reads: nothing to wait for.
int ServiceLinkImpl::getStopReading() {
    return m_receiver ? m_receiver->getStopReading() : 0;
}

void ServiceLinkImpl::deleteReceiver() {
    m_receiver.reset();
}

void ServiceLinkImpl::closeCommPort() {
    if (m_sender) {
        m_sender->prCloseCommPort();
    }
}

void ServiceLinkImpl::deleteSender() {
    m_sender.reset();
}

void ServiceLinkImpl::deletePacketLayer() {
    m_packet.reset();
}
