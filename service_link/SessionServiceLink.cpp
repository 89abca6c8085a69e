/*
 * Holds the three serial objects of a connection and lets its caller create, start and delete them
 * one at a time. Configuration and the handler's connection reach the sender and packet layer
 * through their singletons, other calls through the owned pointers; both ways do nothing when the
 * object is absent. A packet layer that loses its link reports back to the session, which closes
 * the circle between the two. Handlers come from a factory and belong to the caller.
 */
#include "SessionServiceLink.h"

#include "ComPacketIOImpl.h"
#include "ComSerialReceiveImpl.h"
#include "ComSerialSendImpl.h"
#include "SerCmdHandlerImplWinCE.h"
#include "Session.h"

SessionServiceLink::SessionServiceLink(HandlerFactory handlerFactory)
    : m_handlerFactory(std::move(handlerFactory)) {
    // An empty factory is replaced here once, so createHandler can call it without a test.
    if (!m_handlerFactory) {
        m_handlerFactory = [] {
            auto* handler = new SerCmdHandlerImplWinCE();
            handler->startBehavior();
            return static_cast<ServiceCommandHandler*>(handler);
        };
    }
}

// The packet layer and the sender first: the reader's thread may still hand
// them a frame.
SessionServiceLink::~SessionServiceLink() {
    m_receiver.reset();
    m_packetLayer.reset();
    m_sender.reset();
}

void SessionServiceLink::createReceiver() {
    m_receiver = std::make_unique<ComSerialReceiveImpl>();
    m_receiver->startBehavior();
}

void SessionServiceLink::createSender() {
    m_sender = std::make_unique<ComSerialSendImpl>();
    m_sender->startBehavior();
}

void SessionServiceLink::createPacketLayer() {
    m_packetLayer = std::make_unique<ComPacketIOImpl>();
    // A frame the PC never takes ends the connection as a disconnection does.
    m_packetLayer->setLinkDownHandler([] {
        // The session is looked up when the link fails, not captured when the layer is made, so no
        // session pointer is kept that could outlive it. With no session the event is dropped.
        if (Session* session = Session::instance()) {
            session->inDisconnectFromPC();
        }
    });
    // Started last, so the link-down handler is already in place when the layer begins to work.
    m_packetLayer->startBehavior();
}

ServiceCommandHandler* SessionServiceLink::createHandler() {
    return m_handlerFactory();
}

SerCmdHandlerCbIf* SessionServiceLink::getPacketLayerCbIf() {
    // Null before createPacketLayer and after deletePacketLayer.
    return m_packetLayer.get();
}

// Through the singletons, which check that their object exists.
void SessionServiceLink::configureSender(AppSettings* settings) {
    if (ComSerialSend* sender = ComSerialSend::instance()) {
        sender->setConfiguration(settings);
    }
}

void SessionServiceLink::setModemMode(int useModem) {
    if (m_sender != nullptr) {
        m_sender->setModemMode(useModem);
    }
}

void SessionServiceLink::connectPacketLayer(SerCmdHandler* handler) {
    if (ComPacketIO* packets = ComPacketIO::instance()) {
        packets->connect(handler);
    }
}

void SessionServiceLink::setStopReading(int flag) {
    if (m_receiver != nullptr) {
        m_receiver->setStopReading(flag);
    }
}

// No reader: nothing reads.
int SessionServiceLink::getStopReading() {
    return m_receiver != nullptr ? m_receiver->getStopReading() : 0;
}

void SessionServiceLink::deleteReceiver() {
    m_receiver.reset();
}

void SessionServiceLink::closeCommPort() {
    // The port is closed through the sender, so this must be called before deleteSender.
    if (m_sender != nullptr) {
        m_sender->prCloseCommPort();
    }
}

void SessionServiceLink::deleteSender() {
    m_sender.reset();
}

void SessionServiceLink::deletePacketLayer() {
    m_packetLayer.reset();
}
