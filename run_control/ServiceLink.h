#pragma once
// The objects of one connection to the service PC, as the session creates,
// wires and deletes them: the serial receiver (own thread), the serial
// sender and the packet layer (the framework's main thread) and the service
// command handler. The link library implements ServiceLink
// (SessionServiceLink) and the program's start-up hands it to the session
// (SessionImpl::adoptServiceLink); every create... makes the object,
// registers its singleton and starts its behaviour.
#include "SerCmdHandler.h"
#include "SessionCbif.h"

class AppSettings;
class SerCmdHandlerCbIf;

// The service command handler as the session sees it: it receives the PC's
// payloads, drives the session through ServiceRun and takes the session's
// reports while the PC works. The session owns it from the connection to the
// disconnection.
class ServiceCommandHandler : public SessionCbif, public SerCmdHandler {
public:
    ~ServiceCommandHandler() override = default;
    virtual void setSettings(AppSettings* settings) = 0;
};

class ServiceLink {
public:
    virtual ~ServiceLink() = default;

    virtual void createReceiver() = 0;
    virtual void createSender() = 0;
    virtual void createPacketLayer() = 0;
    // A new handler; the caller owns it.
    virtual ServiceCommandHandler* createHandler() = 0;

    // The packet layer's reply channel, for the handler.
    virtual SerCmdHandlerCbIf* getPacketLayerCbIf() = 0;
    // The sender takes the modem ini file's name (and folder) from the
    // settings record.
    virtual void configureSender(AppSettings* settings) = 0;
    // 1: the sender opens the port through the modem.
    virtual void setModemMode(int useModem) = 0;
    // Last step of the connection: the packet layer hands the PC's payloads
    // to the handler.
    virtual void connectPacketLayer(SerCmdHandler* handler) = 0;

    // The reader's stop: set by the session, cleared by the reader's thread
    // once its loop has ended.
    virtual void setStopReading(int flag) = 0;
    virtual int getStopReading() = 0;

    virtual void deleteReceiver() = 0;
    // Hangs up the modem in modem mode, then closes the port.
    virtual void closeCommPort() = 0;
    virtual void deleteSender() = 0;
    virtual void deletePacketLayer() = 0;
};
