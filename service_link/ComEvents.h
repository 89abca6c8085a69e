#pragma once
// Events of the service link (package 64).
#include "ComLineWriter.h"
#include "ComSerialData.h"

#include "oxf/OMEvent.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace plat {
class SerialPort;
}
class SerCmdHandler;

// A reply to frame and send: an owned copy of the handler's bytes.
class evQueueData : public OMModelEvent<6401> {
public:
    evQueueData(const uint8_t* pData, int length) : data(pData, pData + length) {}
    std::vector<uint8_t> data;
};

class evOpenPort : public OMModelEvent<6402> {};

class evStartPortReading : public OMModelEvent<6403> {
public:
    explicit evStartPortReading(plat::SerialPort* port) : portHandle(port) {}
    plat::SerialPort* portHandle;
};

class evAckReceived : public OMModelEvent<6404> {
public:
    explicit evAckReceived(int sequence) : sequenceNumber(sequence) {}
    int sequenceNumber;
};

class evResendRequest : public OMModelEvent<6405> {};

// A frame from the reader; the event owns it until the packet layer takes it.
class evFrameReceived : public OMModelEvent<6406> {
public:
    explicit evFrameReceived(ComSerialData* pData) : frame(pData) {}
    std::unique_ptr<ComSerialData> frame;
};

// A copy of a data frame to write; the mark counts it as pending in the
// sender until it is written or dropped.
class evSendFrame : public OMModelEvent<6407> {
public:
    explicit evSendFrame(const ComSerialData& data, ComPendingMark pending = ComPendingMark())
        : frame(std::make_unique<ComSerialData>(data)), mark(std::move(pending)) {}
    std::unique_ptr<ComSerialData> frame;
    ComPendingMark mark;
};

class evConnect : public OMModelEvent<6408> {
public:
    explicit evConnect(SerCmdHandler* pCmdRec) : handler(pCmdRec) {}
    SerCmdHandler* handler;
};
