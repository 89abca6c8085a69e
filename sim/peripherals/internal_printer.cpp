/*
 * Reads the byte stream sent to the thermal printer and keeps what it would have printed, the
 * set-up messages it got and the bytes it did not know. onBytes feeds take() one byte at a time;
 * take() is a state machine whose state lives in members, so a command may be split over several
 * calls. Complete commands go to command(), text goes to print(), and feed() moves the finished
 * line to the paper. m_mutex guards this state: onBytes, onClear and the three getters take it,
 * while the private helpers expect it to be held.
 */
#include "internal_printer.h"

#include "text_util.h"

#include <cstdio>

namespace periphsim {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kDc2 = 0x12;

std::string byteName(uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", b);
    return text;
}

std::string commandName(uint8_t introducer, uint8_t code) {
    return std::string(introducer == kEsc ? "ESC " : "DC2 ") +
           (code > 0x20 && code < 0x7F ? std::string(1, static_cast<char>(code)) : byteName(code));
}

bool isSetUpCommand(uint8_t introducer, uint8_t code) {
    return introducer == kEsc ? (code == 0x20 || code == 'A') : (code == 'F' || code == '~' || code == 'e');
}

bool isKnownCommand(uint8_t introducer, uint8_t code) {
    return isSetUpCommand(introducer, code) || (introducer == kEsc && code == 'W');
}

// Status bytes as hex or by name.
std::optional<std::vector<uint8_t>> statusBytes(const Args& args) {
    // One unreadable word makes the whole list fail, so no part of a mistyped status goes out. No
    // words at all give an empty list, which the status command refuses.
    std::vector<uint8_t> out;
    for (const std::string& a : args) {
        if (a == "ok") {
            out.push_back(0x00);
        } else if (a == "paper-out") {
            out.push_back(0x81);
        } else if (a == "door-open") {
            out.push_back(0x82);
        } else if (a == "error") {
            out.push_back(0x04);
        } else if (auto b = parseHex({a})) {
            out.push_back(b->front());
        } else {
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

InternalPrinter::~InternalPrinter() {
    // Stops here, while the members and the onBytes override of this class still exist; a base
    // class destructor runs only after they are gone.
    stop();
}

std::vector<PaperLine> InternalPrinter::paper() const {
    std::lock_guard lock(m_mutex);
    return m_paper;
}

std::vector<PrinterSetUp> InternalPrinter::setUps() const {
    std::lock_guard lock(m_mutex);
    std::vector<PrinterSetUp> out = m_setUps;
    if (!out.empty()) {
        const std::string missing = checkComplete(out.back());
        // A message still open has not had its gaps written down by endSetUp, so they are added to
        // this copy only. A closed one already holds them and would list them twice.
        if (!missing.empty() && m_inSetUp) {
            out.back().errors.push_back(missing);
        }
    }
    return out;
}

std::vector<std::string> InternalPrinter::errors() const {
    std::lock_guard lock(m_mutex);
    return m_errors;
}

bool InternalPrinter::sendStatus(const std::vector<uint8_t>& status) {
    // One write: the bytes wait together for the module's next poll.
    return port().send(status.data(), status.size());
}

void InternalPrinter::onClear() {
    // Parser state, font, spacing and double width stay: a command cut in two by the clear still
    // completes, and later text prints with the settings made before.
    std::lock_guard lock(m_mutex);
    m_paper.clear();
    m_setUps.clear();
    m_inSetUp = false; // its record is gone with the others
    m_errors.clear();
    m_line = {};
    m_lineDots = 0;
}

void InternalPrinter::onBytes(const uint8_t* data, std::size_t size) {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < size; ++i) {
        take(data[i]);
    }
}

void InternalPrinter::take(uint8_t b) {
    switch (m_expect) {
    case Expect::EscCommand:
    case Expect::Dc2Command:
        m_code = b;
        if (!isKnownCommand(m_introducer, b)) {
            endSetUp();
            // The length of an unknown command is not known, so only its code is dropped; the byte
            // after it is read as text or control again.
            m_errors.push_back("unknown command " + commandName(m_introducer, b));
            m_expect = Expect::Byte;
            return;
        }
        m_expect = Expect::Parameter;
        return;
    case Expect::Parameter:
        // The parameter is taken whatever its value: in ESC A 0x0A the last byte is line spacing
        // 10, not a line feed.
        m_expect = Expect::Byte;
        command(m_introducer, m_code, b);
        return;
    case Expect::Byte:
        break;
    }
    if (b == kEsc || b == kDc2) {
        m_introducer = b;
        m_expect = b == kEsc ? Expect::EscCommand : Expect::Dc2Command;
        return;
    }
    // An introducer returned above without ending the message, since the command it starts may
    // still belong to it. Any other byte ends it here.
    endSetUp();
    if (b == 0x0A) {
        feed();
        m_afterLineFeed = true;
        return;
    }
    if (b == 0x0D) {
        // LF CR feeds once, LF CR CR twice: the first CR is absorbed and clears the flag, so the
        // second one feeds an empty line.
        if (!m_afterLineFeed) {
            feed();
        }
        m_afterLineFeed = false;
        return;
    }
    m_afterLineFeed = false;
    if ((b >= 0x20 && b < 0x7F) || b >= 0xA0) {
        print(b);
        return;
    }
    m_errors.push_back("unexpected byte " + byteName(b));
}

void InternalPrinter::command(uint8_t introducer, uint8_t code, uint8_t parameter) {
    m_afterLineFeed = false;
    if (isSetUpCommand(introducer, code)) {
        setUpCommand(introducer, code, parameter);
        return;
    }
    endSetUp();
    // ESC W n: double width.
    if (parameter > 1) {
        m_errors.push_back("ESC W " + byteName(parameter) + ": double width takes 0 or 1");
        return;
    }
    m_doubleWidth = parameter == 1;
}

// Maps a command to its field in the record. Only pairs that isSetUpCommand accepts may come here,
// as the last choice of each branch catches everything else.
int* InternalPrinter::setUpField(PrinterSetUp& s, uint8_t introducer, uint8_t code) {
    if (introducer == kEsc) {
        return code == 0x20 ? &s.characterSpacing : &s.lineSpacing;
    }
    return code == 'F' ? &s.fontSize : code == '~' ? &s.printDensity : &s.mode;
}

void InternalPrinter::setUpCommand(uint8_t introducer, uint8_t code, uint8_t parameter) {
    // A command that the message already holds begins the next message.
    if (m_inSetUp && *setUpField(m_setUps.back(), introducer, code) >= 0) {
        // Fields start at -1 and a parameter is 0 to 255, so 0 or more means already set. DC2 F 0
        // followed by DC2 F 1 makes two messages, the first one reported as incomplete.
        endSetUp();
    }
    if (!m_inSetUp) {
        m_setUps.emplace_back();
        m_inSetUp = true;
    }
    PrinterSetUp& s = m_setUps.back();
    // The record keeps the bytes and the value even when the checks below refuse it: ESC SP 200 is
    // stored as 200 with an error, while printing goes on with the old spacing.
    s.bytes.insert(s.bytes.end(), {introducer, code, parameter});
    const int p = parameter;
    *setUpField(s, introducer, code) = p;
    if (introducer == kEsc && code == 0x20) {
        if (p > 127) {
            s.errors.push_back("character spacing " + std::to_string(p) + " outside 0 to 127");
        } else {
            m_characterSpacing = p;
        }
    } else if (code == 'F') {
        if (p > 1) {
            s.errors.push_back("font " + std::to_string(p) + " is neither 0 nor 1");
        } else {
            m_fontDots = p == 0 ? 8 : 12;
        }
    } else if (code == '~') {
        if (p < 60 || p > 140) {
            s.errors.push_back("print density " + std::to_string(p) + " outside 60 to 140");
        }
    } else if (code == 'e') {
        if (p != 1) {
            s.errors.push_back("DC2 e takes 1, not " + std::to_string(p));
        }
    }
}

std::string InternalPrinter::checkComplete(const PrinterSetUp& s) {
    // With only font and mode set the result is "missing character spacing, line spacing, print
    // density"; an empty result means complete.
    std::string missing;
    const std::pair<int, const char*> parts[] = {{s.characterSpacing, "character spacing"},
                                                 {s.fontSize, "font"},
                                                 {s.lineSpacing, "line spacing"},
                                                 {s.printDensity, "print density"},
                                                 {s.mode, "DC2 e"}};
    for (const auto& [value, what] : parts) {
        if (value < 0) {
            missing += missing.empty() ? "missing " : ", ";
            missing += what;
        }
    }
    return missing;
}

void InternalPrinter::endSetUp() {
    if (!m_inSetUp) {
        return;
    }
    m_inSetUp = false;
    const std::string missing = checkComplete(m_setUps.back());
    if (!missing.empty()) {
        m_setUps.back().errors.push_back(missing);
    }
}

void InternalPrinter::print(uint8_t c) {
    const int dots = m_doubleWidth ? 2 * m_fontDots + m_characterSpacing : m_fontDots + m_characterSpacing;
    // With the 12-dot font and spacing 4 a character takes 16 dots, so 52 fill the 832 and the
    // 53rd wraps. In double width it takes 28, since the spacing is not doubled, and 29 fit.
    if (m_lineDots + dots > kHeadDots && !m_line.text.empty()) {
        feed(); // the head is full: the printer wraps
    }
    const int column = static_cast<int>(m_line.text.size());
    m_line.text += static_cast<char>(c);
    m_lineDots += dots;
    if (m_doubleWidth) {
        auto& wide = m_line.wide;
        // Adjacent wide characters share one span: with (3,1) stored, a wide character at column 4
        // makes it (3,2), while one at column 6 starts (6,1).
        if (!wide.empty() && wide.back().first + wide.back().second == column) {
            ++wide.back().second;
        } else {
            wide.emplace_back(column, 1);
        }
    }
}

void InternalPrinter::feed() {
    m_paper.push_back(std::move(m_line));
    m_line = {};
    m_lineDots = 0;
}

std::vector<Command> InternalPrinter::commands() {
    std::vector<Command> list = {
        {"status", "status <hex bytes|ok|paper-out|door-open|error>...: status bytes to the module, in one write",
         false,
         [this](const Args& args) {
             auto bytes = statusBytes(args);
             if (!bytes || bytes->empty()) {
                 return std::string("ERR usage: status <hex bytes|ok|paper-out|door-open|error>...");
             }
             return sendStatus(*bytes) ? std::string("OK") : std::string("ERR the printer is unplugged");
         }},
        {"paper", "paper: the printed lines (\"wide\": first character+count printed double width)", true,
         [this](const Args&) {
             std::string out;
             // Only lines already fed are listed; text still waiting in m_line does not show.
             // paper() and errors() lock one after the other, so bytes may arrive in between.
             const std::vector<PaperLine> lines = paper();
             for (std::size_t i = 0; i < lines.size(); ++i) {
                 out += std::to_string(i + 1) + " |" + lines[i].text + "|";
                 for (const auto& [first, count] : lines[i].wide) {
                     out += " wide " + std::to_string(first) + "+" + std::to_string(count);
                 }
                 out += "\n";
             }
             for (const std::string& e : errors()) {
                 out += "error " + e + "\n";
             }
             return out;
         }},
        {"setup", "setup: each set-up message with its bytes, settings and errors", true,
         [this](const Args&) {
             std::string out;
             const std::vector<PrinterSetUp> all = setUps();
             for (std::size_t i = 0; i < all.size(); ++i) {
                 const PrinterSetUp& s = all[i];
                 out += "setup " + std::to_string(i + 1) + " bytes " + hexText(s.bytes) + "\n";
                 out += "spacing=" + std::to_string(s.characterSpacing) + " font=" + std::to_string(s.fontSize) +
                        " line-spacing=" + std::to_string(s.lineSpacing) +
                        " density=" + std::to_string(s.printDensity) + " mode=" + std::to_string(s.mode) + "\n";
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
