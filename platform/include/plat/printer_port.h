#pragma once
// Printer ports. "LPTn:" names map to device paths through LUMENO_LPTn (a
// printer simulator's pseudo-terminal, /dev/usb/lp0, a FIFO); a printer on a
// serial port keeps its "COMn:" name (LUMENO_COMn). A port opens for writing
// only, raw when it is a terminal (no CR/LF translation), exclusive by flock,
// and never waits: an open that fails (no such path, nobody reading a FIFO,
// another holder) is the printer's "not connected".
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Device path for "LPT1:" (or "LPT1", "COM3:"), nullopt when the name is
// neither or its variable is unset or empty.
std::optional<std::string> printerDevicePath(std::string_view portName);

class PrinterPort {
public:
    PrinterPort() = default;
    ~PrinterPort();
    PrinterPort(const PrinterPort&) = delete;
    PrinterPort& operator=(const PrinterPort&) = delete;

    bool open(std::string_view portName);
    bool openPath(const std::string& devicePath);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // Writes all bytes within timeoutMs (real time). The number written (fewer
    // than size: the printer took no more in time), -1 on failure (port not
    // open, printer gone).
    long write(const uint8_t* data, size_t size, unsigned timeoutMs);

    // Host error number of the last failure (0 when none).
    int lastError() const { return m_lastError.load(); }

private:
    int m_fd = -1;
    std::atomic<int> m_lastError{0};
};

} // namespace plat
