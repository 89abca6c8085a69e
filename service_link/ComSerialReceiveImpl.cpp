/*
 * Turns the bytes of the serial port into frames on a thread of its own. startReading queues an
 * event; its dispatch stores the port and stays in the read loop, where readByte feeds one frame
 * buffer and passes each completed frame on to the packet layer. The running loop holds the
 * thread, so it is steered from outside through atomic flags, not events.
 */
#include "ComSerialReceiveImpl.h"

#include "ComEvents.h"
#include "ComPacketIO.h"
#include "ComSerialData.h"

#include "placontract.h"

#include "plat/serial.h"

#include <chrono>
#include <thread>

ComSerialReceiveImpl::ComSerialReceiveImpl() {
    setDeleteAtEnd(false); // a part of the session's link, which deletes it at the disconnection
    setThread(this, 1);
}

ComSerialReceiveImpl::~ComSerialReceiveImpl() {
    m_ending.store(true); // a running loop ends within one poll
    stopThread();
}

bool ComSerialReceiveImpl::classInvariant() const {
    const void* self = this;
    PLA_CHECK("Invariant", self != nullptr, "this != 0");
    return true;
}

int ComSerialReceiveImpl::startBehavior() {
    // The default state is entered before the thread runs, so the first event already finds
    // WaitingForPort.
    const int started = PLAReactive::startBehavior();
    if (started != 0) {
        OMThread::start();
    }
    return started;
}

void ComSerialReceiveImpl::startReading(plat::SerialPort* portHandle) {
    PLA_INVARIANT(classInvariant());
    gen(new evStartPortReading(portHandle));
}

void ComSerialReceiveImpl::takePortHandle(plat::SerialPort* portHandle) {
    m_port.store(portHandle);
    m_frame = std::make_unique<ComSerialData>();
}

bool ComSerialReceiveImpl::readByte(unsigned waitMs) {
    plat::SerialPort* port = m_port.load();
    uint8_t b = 0;
    // A missing port counts as a failed read and takes the sleep below; 0 means that the wait ran
    // out.
    const long n = port != nullptr ? port->read(&b, 1, waitMs) : -1;
    if (n != 1) {
        if (n < 0) {
            // A failed read (a pulled cable) is not to become a busy loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
        }
        return false;
    }
    if (m_frame->addByte(b) == 1) {
        // Ownership leaves the loop here, and a fresh buffer is ready before the next byte.
        ComSerialData* complete = m_frame.release();
        m_frame = std::make_unique<ComSerialData>();
        if (ComPacketIO* packet = ComPacketIO::instance()) {
            packet->frameReceived(complete);
        } else {
            delete complete;
        }
    }
    return true;
}

void ComSerialReceiveImpl::readLoop() {
    PLA_INVARIANT(classInvariant());
    while (!prEnded()) {
        if (readPaused.load() != 0) {
            // The sender talks to the modem: the bytes are its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
            continue;
        }
        if (readByte(kIdlePollMs)) {
            // Drains what has arrived without waiting; the pause flag is looked at again once a
            // read brings nothing.
            while (!prEnded() && readByte(0)) {
            }
        }
    }
    stopReading.store(0);
}

void ComSerialReceiveImpl::enterDefaultState() {
    m_state.store(State::WaitingForPort);
}

int ComSerialReceiveImpl::dispatchEvent(OMEventId /*id*/) {
    PLA_INVARIANT(classInvariant());
    if (m_state.load() == State::WaitingForPort && isEvent(evStartPortReading::classId)) {
        takePortHandle(currentEventAs<evStartPortReading>()->portHandle);
        // Set before the loop, which blocks until it is stopped. The state stays Reading
        // afterwards, so a second start event is not taken.
        m_state.store(State::Reading);
        readLoop();
        return 1;
    }
    return 0;
}
