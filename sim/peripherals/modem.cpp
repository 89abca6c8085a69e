/*
 * Plays a modem towards the module at the port: it answers command lines, takes calls from the PC
 * side and passes data. m_state.connected picks the mode for each byte in take(): false collects a
 * command line for commandLine(), true stores data and watches for the escape. Replies are
 * gathered in a buffer under m_mutex and sent after it is released; new data bytes then go to the
 * listener under a mutex of its own. The control commands reach the same state through call(),
 * remoteHangup(), sendData() and takeData().
 */
#include "modem.h"

#include "text_util.h"

#include <cctype>

namespace periphsim {

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

const char* modelName(ModemModel model) {
    switch (model) {
    case ModemModel::Analog:
        return "analog";
    case ModemModel::Isdn:
        return "isdn";
    case ModemModel::Silent:
        return "silent";
    }
    return "?";
}

} // namespace

Modem::~Modem() {
    stop();
}

ModemState Modem::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

void Modem::setModel(ModemModel model) {
    std::lock_guard lock(m_mutex);
    m_state.model = model;
}

void Modem::onClear() {
    std::lock_guard lock(m_mutex);
    // Model, echo, auto-answer, the connection and a half-received line stay as they are.
    m_state.commands.clear();
    m_data.clear();
}

// Only appends to out and sends nothing, so it can be called with m_mutex held; "OK" becomes the
// six bytes CR LF O K CR LF.
void Modem::reply(std::vector<uint8_t>& out, const std::string& text) {
    const std::string framed = "\r\n" + text + "\r\n";
    out.insert(out.end(), framed.begin(), framed.end());
}

void Modem::onBytes(const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> passed;
    {
        std::lock_guard lock(m_mutex);
        const std::size_t before = m_data.size();
        for (std::size_t i = 0; i < size; ++i) {
            take(data[i], out);
        }
        if (m_data.size() > before) {
            // take() only appends to m_data and the lock keeps takeData() out, so everything past
            // the old size came from this chunk. The bytes also stay in m_data.
            passed.assign(m_data.begin() + static_cast<long>(before), m_data.end());
        }
    }
    // Sending may wait for room in the port, so m_mutex is free by now. A listener can for the
    // same reason call state() or sendData() without a deadlock.
    if (!out.empty()) {
        port().send(out.data(), out.size());
    }
    if (!passed.empty()) {
        std::lock_guard lock(m_listenerMutex);
        if (m_listener) {
            m_listener(passed.data(), passed.size());
        }
    }
}

void Modem::setDataListener(DataListener listener) {
    // Waits for a running listener to return, as onBytes holds this mutex during the call. A
    // listener must therefore not call setDataListener itself.
    std::lock_guard lock(m_listenerMutex);
    m_listener = std::move(listener);
}

void Modem::take(uint8_t b, std::vector<uint8_t>& out) {
    const auto now = std::chrono::steady_clock::now();
    const bool afterSilence = now - m_lastByte >= kGuardTime;
    m_lastByte = now;
    if (m_state.connected) {
        // "+++" after a guard time escapes to command mode; anything else is data.
        if (b == '+' && (m_plusCount > 0 || afterSilence)) {
            // Only the first plus needs the silence before it; the next two just have to follow
            // with no other byte between. Pluses are held back from m_data until it is clear what
            // they are.
            if (++m_plusCount == 3) {
                m_plusCount = 0;
                m_state.connected = false;
                reply(out, "OK");
            }
            return;
        }
        // The escape did not complete, so the held pluses go in before this byte: "++a" after a
        // silence is stored as "++a", in order.
        for (; m_plusCount > 0; --m_plusCount) {
            m_data.push_back('+');
        }
        m_data.push_back(b);
        return;
    }
    if (m_state.echo) {
        // The echo goes out ahead of the reply, and the CR of "ATE0" is still echoed because the
        // command takes effect only afterwards.
        out.push_back(b);
    }
    if (b == kLf) {
        return;
    }
    if (b != kCr) {
        m_line.push_back(static_cast<char>(b));
        return;
    }
    std::string line;
    line.swap(m_line);
    if (!line.empty()) {
        commandLine(line, out);
    }
}

void Modem::commandLine(const std::string& line, std::vector<uint8_t>& out) {
    // Recorded as received, before the check, so lines without AT are listed too and letters keep
    // their case.
    m_state.commands.push_back(line);
    const std::string cmd = upper(line);
    if (!cmd.starts_with("AT")) {
        reply(out, "ERROR");
        return;
    }
    const std::string rest = cmd.substr(2);
    if (rest == "E0" || rest == "E1") {
        m_state.echo = rest == "E1";
    } else if (rest == "Z" || rest == "&F") {
        m_state.echo = true;
        m_state.autoAnswer = 0;
    } else if (rest.starts_with("I")) {
        if (m_state.model == ModemModel::Silent) {
            return;
        }
        reply(out, m_state.model == ModemModel::Analog ? kAnalogIdentity : kIsdnIdentity);
    } else if (rest.starts_with("S0=")) {
        const std::string n = rest.substr(3);
        // At most three digits, so std::stoi cannot overflow: "S0=2" gives 2, while "S0=" and
        // "S0=1000" get ERROR and leave the old value.
        if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos) {
            reply(out, "ERROR");
            return;
        }
        m_state.autoAnswer = std::stoi(n);
    } else if (rest == "H" || rest == "H0") {
        m_state.connected = false;
    }
    // The settings above change on a silent modem as well; only the OK is left out.
    if (m_state.model != ModemModel::Silent) {
        reply(out, "OK");
    }
}

bool Modem::call(std::string* why) {
    std::vector<uint8_t> out;
    {
        std::lock_guard lock(m_mutex);
        if (m_state.connected) {
            *why = "already connected";
            return false;
        }
        reply(out, "RING");
        // Any count above 0 answers at once after one RING; the rings are not counted. Data and
        // held pluses of the last call are dropped before the new one.
        if (m_state.autoAnswer > 0) {
            m_state.connected = true;
            m_plusCount = 0;
            m_data.clear();
            reply(out, "CONNECT 115200");
        }
    }
    if (!port().send(out.data(), out.size())) {
        *why = "the modem is unplugged";
        return false;
    }
    if (!state().connected) {
        *why = "the modem does not answer (S0=0)";
        return false;
    }
    return true;
}

bool Modem::remoteHangup(std::string* why) {
    std::vector<uint8_t> out;
    {
        std::lock_guard lock(m_mutex);
        if (!m_state.connected) {
            *why = "not connected";
            return false;
        }
        // The mode changes before NO CARRIER is sent, so what the module sends in response is read
        // as command lines.
        m_state.connected = false;
        reply(out, "NO CARRIER");
    }
    return port().send(out.data(), out.size());
}

bool Modem::sendData(const std::vector<uint8_t>& bytes, std::string* why) {
    if (!state().connected) {
        *why = "not connected";
        return false;
    }
    if (!port().send(bytes.data(), bytes.size())) {
        *why = "the modem is unplugged";
        return false;
    }
    return true;
}

std::vector<uint8_t> Modem::takeData() {
    std::lock_guard lock(m_mutex);
    std::vector<uint8_t> out;
    // Swapping empties m_data under the same lock, so no byte is handed out twice.
    out.swap(m_data);
    return out;
}

std::vector<Command> Modem::commands() {
    // why comes by reference and is read only in here, after call() and the like have filled it;
    // passed by value it could be copied before they run.
    auto result = [](bool done, const std::string& why) { return done ? std::string("OK") : "ERR " + why; };
    std::vector<Command> list = {
        {"model", "model analog|isdn|silent: which modem is attached (silent: answers no command)", false,
         [this](const Args& args) {
             if (args.size() != 1) {
                 return std::string("ERR usage: model analog|isdn|silent");
             }
             if (args[0] == "analog") {
                 setModel(ModemModel::Analog);
             } else if (args[0] == "isdn") {
                 setModel(ModemModel::Isdn);
             } else if (args[0] == "silent") {
                 setModel(ModemModel::Silent);
             } else {
                 return std::string("ERR usage: model analog|isdn|silent");
             }
             return std::string("OK");
         }},
        {"state", "state: model, echo, auto-answer ring count and whether a call is connected", false,
         [this](const Args&) {
             const ModemState s = state();
             return std::string("OK model=") + modelName(s.model) + " echo=" + (s.echo ? "1" : "0") +
                    " s0=" + std::to_string(s.autoAnswer) + " connected=" + (s.connected ? "1" : "0");
         }},
        {"at", "at: every command line received, one a line", true,
         [this](const Args&) {
             std::string out;
             for (const std::string& c : state().commands) {
                 out += quoted(std::vector<uint8_t>(c.begin(), c.end())) + "\n";
             }
             return out;
         }},
        {"call", "call: the service PC dials in (RING, then CONNECT when answering is on)", false,
         [this, result](const Args&) {
             std::string why;
             return result(call(&why), why);
         }},
        {"hangup", "hangup: the service PC hangs up (NO CARRIER)", false,
         [this, result](const Args&) {
             std::string why;
             return result(remoteHangup(&why), why);
         }},
        {"send", "send <hex bytes>: bytes from the service PC to the module, in data mode", false,
         [this, result](const Args& args) {
             auto bytes = parseHex(args);
             if (!bytes || bytes->empty()) {
                 return std::string("ERR usage: send <hex bytes>");
             }
             std::string why;
             return result(sendData(*bytes, &why), why);
         }},
        {"data", "data: the bytes the module sent in data mode since the last data command", false,
         [this](const Args&) {
             const std::vector<uint8_t> bytes = takeData();
             return bytes.empty() ? std::string("OK") : "OK " + hexText(bytes);
         }},
    };
    for (Command& c : PtyDevice::commands()) {
        list.push_back(std::move(c));
    }
    return list;
}

} // namespace periphsim
