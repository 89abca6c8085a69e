#pragma once
// The serial line of both barcode scanners, the one under the plate and the
// hand-held one: 9600 8N1 without flow control, DTR and RTS on. Each reader
// opens it with openPort and programs its scanner with writeSetUp; the set-up
// message and what follows it are the reader's own.
#include "plat/serial.h"

#include <cstddef>
#include <string>

namespace barscannerline {

// Opens the port by its name ("COMn:") and sets the line; reads return at
// once with what has arrived. False, after logging, when either fails.
bool openPort(plat::SerialPort& port, const std::string& name);

// Writes the scanner's set-up message whole within timeoutMs. False, after
// logging, on a failed or a short write.
bool writeSetUp(plat::SerialPort& port, const char* message, std::size_t length, unsigned timeoutMs);

} // namespace barscannerline
