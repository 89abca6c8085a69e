/*
 * Cuts a scanner command line into mode switches and commands, handed to callbacks in line order,
 * and decodes the two commands that set frame markers.
 */
#include "scanner_commands.h"

namespace simcommon {

namespace {

int upperHexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

} // namespace

void splitScannerLine(const std::string& text, const std::function<void(char op)>& onSwitch,
                      const std::function<void(const std::string& command)>& onCommand) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '$') {
            onSwitch(i + 1 < text.size() ? text[i + 1] : '\0');
            // After a '$' that ends the line this steps one past the size, which also ends the
            // loop.
            i += 2;
            continue;
        }
        std::size_t end = text.find('$', i);
        if (end == std::string::npos) {
            end = text.size();
        }
        onCommand(text.substr(i, end - i));
        i = end;
    }
}

std::optional<FrameMarker> frameMarkerCommand(const std::string& command) {
    if (command.size() != 6 || (command.compare(0, 4, "EA01") != 0 && command.compare(0, 4, "EA11") != 0)) {
        return std::nullopt;
    }
    const int high = upperHexDigit(command[4]);
    const int low = upperHexDigit(command[5]);
    if (high < 0 || low < 0) {
        return std::nullopt;
    }
    // The third character tells EA01 from EA11: "EA011B" gives the start marker 1 * 16 + 11 = 27.
    return FrameMarker{command[2] == '0', static_cast<uint8_t>(high * 16 + low)};
}

} // namespace simcommon
