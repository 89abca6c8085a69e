/*
 * Drives one serial port through plat::SerialPort. Open chooses the line settings by port number,
 * sets the time-outs and empties the input queue; after that Read and Write move the bytes. The
 * outcome of the last port call stays in m_lastResult, and a failed open, configure, read or write
 * also leaves its error code in m_errors.
 */
#include "CLBSerialPort.h"

#include "plat/debug.h"

#include <chrono>
#include <string>

// Works on a copy of the settings; m_settings takes it over once the port has accepted it.
bool CLBSerialPort::Open(int port) {
    if (port < 0 || port > 9) {
        return false;
    }
    const std::string name = "COM" + std::to_string(port) + ":";
    m_lastResult = m_port.open(name);
    if (!m_lastResult) {
        m_errors = m_port.lastError();
        return false;
    }
    // The queues are the kernel's; their sizes need no request.
    PortSettings settings = m_settings;
    if (port == kBusPort) {
        settings.baudRate = 115200;
        settings.ctsOutputFlow = false;
        settings.dsrOutputFlow = false;
        settings.dtrEnabled = false;
        settings.xonXoffOutput = false;
        settings.xonXoffInput = false;
        settings.stripNul = false;
        settings.rtsHandshake = false;
    } else {
        settings.baudRate = 9600;
        settings.ctsOutputFlow = true;
        settings.rtsHandshake = true;
    }
    settings.binary = true;
    settings.parityCheck = false;
    settings.byteSize = 8;
    settings.parity = plat::Parity::None;
    settings.stopBits = 1;

    plat::LineSettings line;
    line.baudRate = settings.baudRate;
    line.dataBits = settings.byteSize;
    line.parity = settings.parity;
    line.stopBits = settings.stopBits;
    // Either flag switches flow control on, so it is off for port 6 and on for the others.
    line.hardwareFlowControl = settings.ctsOutputFlow || settings.rtsHandshake;
    m_lastResult = m_port.configure(line);
    if (!m_lastResult) {
        m_errors = m_port.lastError();
        plat::debugWrite("Error SetCommState\n");
        return false;
    }
    m_settings = settings;

    m_timeouts.readInterval = kForever;
    m_timeouts.readTotalMultiplier = kForever;
    m_timeouts.readTotalConstant = 3000;
    m_timeouts.writeTotalMultiplier = kForever;
    m_timeouts.writeTotalConstant = kWriteTimeoutMs;
    // Bytes queued earlier would otherwise be taken for the start of the first reply.
    return Drain();
}

bool CLBSerialPort::Close() {
    m_port.close();
    return true;
}

// The limit holds per byte: 10 bytes at 50 ms may take up to 500 ms.
bool CLBSerialPort::Read(uint8_t* buffer, uint32_t length, uint32_t timeoutMs) {
    m_timeouts.readInterval = kForever;
    m_timeouts.readTotalMultiplier = kForever;
    m_timeouts.readTotalConstant = timeoutMs;
    for (uint32_t stored = 0; stored < length; ++stored) {
        if (stored == kMaxReadBytes) {
            plat::debugWrite("\nError: read buffer full\n");
            return false;
        }
        long n = m_port.read(buffer + stored, 1, m_timeouts.readTotalConstant);
        if (n < 0) {
            m_lastResult = false;
            m_errors = m_port.lastError();
            plat::debugWrite("\nError: ReadFile() failure\n");
            return false;
        }
        m_lastResult = true;
        // No byte within the limit: the call fails, but m_lastResult stays true because the port
        // itself worked.
        if (n == 0) {
            return false;
        }
    }
    buffer[length] = 0;
    return true;
}

bool CLBSerialPort::Write(const uint8_t* data, uint32_t n) {
    long written = m_port.write(data, n, m_timeouts.writeTotalConstant);
    // A short count is a failure just like a negative one.
    m_lastResult = written == static_cast<long>(n);
    if (!m_lastResult) {
        m_errors = m_port.lastError();
        plat::debugPrint("WriteFile() time out? expected: %d bytes. Wrote %d!", static_cast<int>(n),
                         static_cast<int>(written < 0 ? 0 : written));
    }
    return m_lastResult;
}

bool CLBSerialPort::QueryInput() {
    m_inputCount = m_port.inputCount();
    m_lastResult = m_inputCount >= 0;
    return m_lastResult;
}

bool CLBSerialPort::Drain() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMaxMs);
    for (uint32_t discarded = 0;; ++discarded) {
        if (!QueryInput()) {
            return false;
        }
        if (m_inputCount == 0) {
            return true;
        }
        // Tested after the query, so a queue that is empty after exactly 2048 discarded bytes
        // still counts as drained.
        if (discarded >= kDrainMaxBytes || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Two bytes, because Read puts a zero behind the one it fetches.
        uint8_t byte[2];
        Read(byte, 1, 1);
    }
}

// A failed query also answers false.
bool CLBSerialPort::IsInputEmpty() {
    return QueryInput() && m_inputCount == 0;
}
