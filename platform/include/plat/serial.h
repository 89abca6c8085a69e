#pragma once
// Serial ports. "COMn:" names map to device paths through LUMENO_COMn (for
// example a pseudo-terminal made by a simulator). Ports are fully raw: no echo,
// no CR/LF translation, no XON/XOFF (0x11 and 0x13 are data), exclusive by
// flock. Time-outs are real milliseconds (they guard bytes on a wire).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

enum class Parity { None, Odd, Even };
enum class ModemLine { Unchanged, On, Off };

struct LineSettings {
    unsigned baudRate = 9600;
    unsigned dataBits = 8; // 5 to 8
    Parity parity = Parity::None;
    unsigned stopBits = 1;            // 1 or 2
    bool hardwareFlowControl = false; // RTS/CTS
    ModemLine dtr = ModemLine::Unchanged;
    ModemLine rts = ModemLine::Unchanged; // without hardware flow control
};

// Device path for a port name: "COM6:" (or "COM6") -> getenv("LUMENO_COM6").
// nullopt for a name that is not COMn or whose variable is unset or empty.
std::optional<std::string> serialDevicePath(std::string_view portName);

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens a port name ("COMn:") for reading and writing, exclusively.
    bool open(std::string_view portName);
    // Opens a host device path directly.
    bool openPath(const std::string& devicePath);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // Applies the line settings (raw mode always). Modem-line control that the
    // device cannot do (a pseudo-terminal) is ignored.
    bool configure(const LineSettings& settings);
    const LineSettings& settings() const { return m_settings; }

    // Returns at once with the bytes already waiting (up to size), or waits at
    // most firstByteTimeoutMs for the first one. 0 = time-out, -1 = failure
    // (I/O error or hang-up).
    long read(uint8_t* buffer, size_t size, unsigned firstByteTimeoutMs);

    // Writes all bytes within timeoutMs. Returns the number written, -1 on an
    // I/O error; fewer than size means the time ran out.
    long write(const uint8_t* data, size_t size, unsigned timeoutMs);

    // Number of bytes waiting in the input queue, -1 when the query fails.
    long inputCount() const;

    // Host error number of the last failure (0 when none).
    int lastError() const { return m_lastError.load(); }

private:
    int m_fd = -1;
    // A reading thread and a writing thread may share one port.
    std::atomic<int> m_lastError{0};
    LineSettings m_settings;
};

} // namespace plat
