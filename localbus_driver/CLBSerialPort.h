#pragma once
// The serial port to the controller board: opened, configured, read one byte
// at a time with a per-call first-byte time-out, written a frame at a time.
// Only the link layer uses it, under its lock.
#include "plat/serial.h"

#include <cstdint>

class CLBSerialPort {
public:
    // Line settings as the port keeps them.
    struct PortSettings {
        uint32_t baudRate = 9600;
        bool binary = false;
        bool parityCheck = false;
        bool ctsOutputFlow = false;
        bool dsrOutputFlow = false;
        bool dtrEnabled = false;
        bool rtsHandshake = false;
        bool xonXoffOutput = false;
        bool xonXoffInput = false;
        bool stripNul = false;
        uint8_t byteSize = 8;
        plat::Parity parity = plat::Parity::None;
        uint8_t stopBits = 1;
    };
    // Milliseconds; kForever stands for "no limit" (MAXDWORD).
    struct Timeouts {
        uint32_t readInterval = 0;
        uint32_t readTotalMultiplier = 0;
        uint32_t readTotalConstant = 0;
        uint32_t writeTotalMultiplier = 0;
        uint32_t writeTotalConstant = 0;
    };
    static constexpr uint32_t kForever = 0xFFFFFFFF;
    static constexpr int kBusPort = 6;
    static constexpr uint32_t kMaxReadBytes = 1023;
    // The write time-out of the bus port.
    static constexpr uint32_t kWriteTimeoutMs = 300;
    // Drain gives up after this many bytes or milliseconds (a babbling line).
    static constexpr uint32_t kDrainMaxBytes = 2048;
    static constexpr uint32_t kDrainMaxMs = 100;

    CLBSerialPort() = default;
    virtual ~CLBSerialPort() = default;
    CLBSerialPort(const CLBSerialPort&) = delete;
    CLBSerialPort& operator=(const CLBSerialPort&) = delete;

    // Port 0 to 9 ("COMn:"); port 6 runs at 115200 8N1 without flow control.
    bool Open(int port);
    bool Close();
    // Reads exactly length bytes, each within timeoutMs; stores a terminating
    // zero behind them, so buffer needs room for length + 1 bytes.
    bool Read(uint8_t* buffer, uint32_t length, uint32_t timeoutMs);
    bool Write(const uint8_t* data, uint32_t n);
    // Discards what waits in the input queue. False when the queue cannot be
    // queried or does not empty within the bounds above.
    bool Drain();
    bool IsInputEmpty();

    const PortSettings& GetSettings() const { return m_settings; }
    const Timeouts& GetTimeouts() const { return m_timeouts; }

private:
    bool QueryInput();

    PortSettings m_settings;
    plat::SerialPort m_port;
    int m_errors = 0;
    bool m_lastResult = false;
    long m_inputCount = 0;
    Timeouts m_timeouts;
};
