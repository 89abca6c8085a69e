/*
 * Simulates both directions of the reader's line. Bytes from the module run through take(), which
 * cuts them at CR, then line(), which splits the text into mode switches and commands for
 * modeSwitch() and command(). Settings are staged while programming mode lasts and become current
 * when it is left; scans are framed with the current ones. onBytes() holds m_mutex along this
 * whole path, so the parsing methods and error() must not lock it again.
 */
#include "hand_held_reader.h"

#include "text_util.h"

#include "scanner_commands.h"

namespace periphsim {

namespace {

constexpr uint8_t kCr = 0x0D;

// The value of upper-case hexadecimal digits, -1 when one is not.
int upperHex(const std::string& digits) {
    // "1F" gives 1, then 1 * 16 + 15 = 31. The calls here pass one digit, so the value stays far
    // below overflow.
    int value = 0;
    for (char c : digits) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) {
            return -1;
        }
        value = value * 16 + d;
    }
    return digits.empty() ? -1 : value;
}

std::string quotedText(const std::string& text) {
    return quoted(std::vector<uint8_t>(text.begin(), text.end()));
}

std::string hexByte(int value) {
    if (value < 0) {
        return "-";
    }
    return hexText({static_cast<uint8_t>(value)});
}

std::string number(int value) {
    return value < 0 ? std::string("-") : std::to_string(value);
}

} // namespace

HandHeldReader::~HandHeldReader() {
    stop();
}

std::vector<ReaderSetUp> HandHeldReader::setUps() const {
    std::lock_guard lock(m_mutex);
    std::vector<ReaderSetUp> out = m_setUps;
    if (!out.empty()) {
        if (!m_line.empty()) {
            // Both notes go into the copy, as a later CR or "$-" may still end what is open.
            out.back().errors.push_back("line not ended: " + quotedText(m_line));
        }
        if (m_programming) {
            out.back().errors.push_back("programming mode not left");
        }
    }
    return out;
}

ReaderSettings HandHeldReader::settings() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

void HandHeldReader::onClear() {
    std::lock_guard lock(m_mutex);
    // The mode, the settings and a half-received line stay, as they are the reader's state and not
    // its record. With the list empty, the next byte opens a new entry.
    m_setUps.clear();
    m_messageHasCommand = false;
}

void HandHeldReader::onBytes(const uint8_t* data, std::size_t size) {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < size; ++i) {
        take(data[i]);
    }
}

void HandHeldReader::take(uint8_t b) {
    // In CR, "$+" CR, "BG1" CR, "$-" CR, CR the first CR opens message 1, the next three end
    // lines, and the last opens message 2. More lone CRs before a command stay in the same
    // message, since m_messageHasCommand is still false.
    const bool wakeUp = b == kCr && m_line.empty() && !m_programming;
    if (m_setUps.empty() || (wakeUp && m_messageHasCommand)) {
        // From here on the list is not empty, which error() and command() need for back().
        m_setUps.emplace_back();
        m_messageHasCommand = false;
        if (!wakeUp) {
            error("no wake-up CR before the first command");
        }
    }
    m_setUps.back().bytes.push_back(b);
    if (b == kCr) {
        std::string text;
        text.swap(m_line);
        if (!text.empty()) {
            line(text);
        }
    } else if (b < 0x20 || b == 0x7F) {
        // The byte is recorded but kept out of the line, so the text around it still joins into
        // one command. Bytes from 0x80 up count as text.
        error("control byte " + hexByte(b) + " in a command line");
    } else {
        m_line.push_back(static_cast<char>(b));
    }
}

// A line is a run of "$+", "$-" and commands.
void HandHeldReader::line(const std::string& text) {
    // Set before parsing, so a line of rejected commands also counts and the next wake-up CR
    // starts a new message.
    m_messageHasCommand = true;
    simcommon::splitScannerLine(
        text, [&](char op) { modeSwitch(op, text); },
        [&](const std::string& command) { this->command(command); });
}

void HandHeldReader::modeSwitch(char op, const std::string& text) {
    if (op == '+') {
        if (m_programming) {
            error("\"$+\" inside programming mode");
        } else {
            m_programming = true;
            // Starting from the current values keeps what a message does not set: with beeper 2
            // and start marker 0x02, a message of BG1 alone leaves 0x02 in place when "$-" applies
            // it.
            m_staged = m_current;
        }
    } else if (op == '-') {
        if (!m_programming) {
            error("\"$-\" outside programming mode");
        } else {
            m_programming = false;
            m_current = m_staged;
        }
    } else {
        error("unknown escape in line " + quotedText(text));
    }
}

void HandHeldReader::command(const std::string& text) {
    if (!m_programming) {
        error("command " + quotedText(text) + " outside programming mode");
        return;
    }
    ReaderSetUp& message = m_setUps.back();
    if (auto marker = simcommon::frameMarkerCommand(text)) {
        if (marker->start) {
            m_staged.startMarker = marker->value;
            message.startMarker = marker->value;
        } else {
            m_staged.stopMarker = marker->value;
            message.stopMarker = marker->value;
        }
        return;
    }
    if (text.size() == 3 && text.starts_with("CP") && text[2] >= '0' && text[2] <= '9') {
        m_staged.codePage = text[2] - '0';
        message.codePage = m_staged.codePage;
        return;
    }
    // "BGF" passes as hexadecimal and is reported as beeper 15 out of range; "BGf" fails
    // upperHex() and ends as an unknown command.
    if (text.size() == 3 && text.starts_with("BG") && upperHex(text.substr(2)) >= 0) {
        const int beeper = upperHex(text.substr(2));
        if (beeper > 3) {
            error("beeper " + std::to_string(beeper) + " outside 0 to 3");
            return;
        }
        m_staged.beeper = beeper;
        message.beeper = beeper;
        return;
    }
    error("unknown command " + quotedText(text));
}

void HandHeldReader::error(const std::string& why) {
    m_setUps.back().errors.push_back(why);
}

bool HandHeldReader::sendFramed(const std::vector<uint8_t>& body, std::string* why) {
    std::vector<uint8_t> frame;
    {
        // The lock covers the mode test and the copy of the markers, and is dropped before the
        // write so that onBytes() need not wait for it. With the default markers, "A1" goes out as
        // 02 41 31 03.
        std::lock_guard lock(m_mutex);
        if (m_programming) {
            *why = "the reader is in programming mode";
            return false;
        }
        frame.push_back(m_current.startMarker);
        frame.insert(frame.end(), body.begin(), body.end());
        frame.push_back(m_current.stopMarker);
    }
    return sendRaw(frame, why);
}

bool HandHeldReader::scan(const std::string& code, std::string* why) {
    return sendFramed(std::vector<uint8_t>(code.begin(), code.end()), why);
}

bool HandHeldReader::scanUnreadable(std::string* why) {
    return sendFramed({kNoRead}, why);
}

bool HandHeldReader::sendRaw(const std::vector<uint8_t>& bytes, std::string* why) {
    // The mode is not looked at here, so raw bytes also go out in programming mode; sendFramed()
    // makes that test itself. why must not be null.
    if (!port().send(bytes.data(), bytes.size())) {
        *why = "the reader is unplugged";
        return false;
    }
    return true;
}

std::vector<Command> HandHeldReader::commands() {
    // why is taken by reference, so the text that a failed send writes is seen here whichever
    // argument is evaluated first.
    auto reply = [](bool sent, const std::string& why) { return sent ? std::string("OK") : "ERR " + why; };
    std::vector<Command> list = {
        {"scan", "scan <code>: the operator scans a code (words joined by one space), framed by the markers", false,
         [this, reply](const Args& args) {
             if (args.empty()) {
                 return std::string("ERR usage: scan <code>");
             }
             std::string code = args[0];
             for (std::size_t i = 1; i < args.size(); ++i) {
                 code += " " + args[i];
             }
             std::string why;
             return reply(scan(code, &why), why);
         }},
        {"scan-unreadable", "scan-unreadable: a code the reader cannot decode (the no-read character '?' framed)",
         false,
         [this, reply](const Args&) {
             std::string why;
             return reply(scanUnreadable(&why), why);
         }},
        {"raw", "raw <hex bytes>: bytes to the module as they are, in one write", false,
         [this, reply](const Args& args) {
             auto bytes = parseHex(args);
             if (!bytes || bytes->empty()) {
                 return std::string("ERR usage: raw <hex bytes>");
             }
             std::string why;
             return reply(sendRaw(*bytes, &why), why);
         }},
        {"setup", "setup: the current markers and beeper, then each set-up message with its bytes, what it set and "
                  "its errors",
         true,
         [this](const Args&) {
             const ReaderSettings now = settings();
             std::string out = "current start=" + hexByte(now.startMarker) + " stop=" + hexByte(now.stopMarker) +
                               " beeper=" + number(now.beeper) + " code-page=" + number(now.codePage) + "\n";
             const std::vector<ReaderSetUp> all = setUps();
             for (std::size_t i = 0; i < all.size(); ++i) {
                 const ReaderSetUp& s = all[i];
                 out += "setup " + std::to_string(i + 1) + " bytes " + hexText(s.bytes) + "\n";
                 out += "start=" + hexByte(s.startMarker) + " stop=" + hexByte(s.stopMarker) +
                        " beeper=" + number(s.beeper) + " code-page=" + number(s.codePage) + "\n";
                 for (const std::string& e : s.errors) {
                     out += "error " + e + "\n";
                 }
             }
             return out;
         }},
    };
    for (Command& c : PtyDevice::commands()) {
        list.push_back(std::move(c));
    }
    return list;
}

} // namespace periphsim
