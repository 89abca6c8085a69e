#pragma once
// The command language of the barcode scanners: CR-ended lines, each a run of
// mode switches ('$' and one character: "$+" enters programming mode, "$-"
// leaves it) and commands, a command running up to the next '$' or the line
// end.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace simcommon {

// Splits one line (without its CR) in order. onSwitch gets the character
// after '$' ('\0' for a '$' that ends the line).
void splitScannerLine(const std::string& text, const std::function<void(char op)>& onSwitch,
                      const std::function<void(const std::string& command)>& onCommand);

// "EA01hh" sets the character before a code, "EA11hh" the one after it, in
// two upper-case hexadecimal digits.
struct FrameMarker {
    bool start;
    uint8_t value;
};
std::optional<FrameMarker> frameMarkerCommand(const std::string& command);

} // namespace simcommon
