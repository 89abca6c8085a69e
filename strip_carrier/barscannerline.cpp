/*
 * Prepares the serial port and sends a scanner its set-up message, as two steps that a reader
 * calls in this order. Both log the reason for a failure themselves, so the caller only needs to
 * act on the result.
 */
#include "barscannerline.h"

#include "LumLog.h"

#include <cstdint>

namespace barscannerline {

bool openPort(plat::SerialPort& port, const std::string& name) {
    // No event mask is needed on this platform: the readers poll.
    if (!port.open(name)) {
        LUM_LOG_ERROR(0, L"Failed to open Comport");
        return false;
    }
    plat::LineSettings line;
    line.baudRate = 9600;
    line.dataBits = 8;
    line.parity = plat::Parity::None;
    line.stopBits = 1;
    line.hardwareFlowControl = false;
    line.dtr = plat::ModemLine::On; // best effort: a pseudo-terminal has no modem lines
    line.rts = plat::ModemLine::On;
    if (!port.configure(line)) {
        LUM_LOG_ERROR(0, L"Failed to SetCommState");
        return false;
    }
    return true;
}

bool writeSetUp(plat::SerialPort& port, const char* message, std::size_t length, unsigned timeoutMs) {
    const long written = port.write(reinterpret_cast<const uint8_t*>(message), length, timeoutMs);
    // Tested before the length: cast to size_t, a count of -1 would become a huge number and pass
    // as a complete write.
    if (written < 0) {
        LUM_LOG_ERROR(0, L"Failed to write to COM port");
        return false;
    }
    if (static_cast<std::size_t>(written) < length) {
        LUM_LOG_ERROR(0, L"Failed to write all data to COM port");
        return false;
    }
    return true;
}

} // namespace barscannerline
