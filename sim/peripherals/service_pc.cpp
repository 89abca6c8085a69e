/*
 * Runs one end of a stop-and-wait link over a cable port or a modem call. Commands are framed and
 * queued by sendCommand, put on the line by transmitHead and removed by handleFrame once
 * acknowledged; received data frames end up in m_replies. Bytes enter through take, while lineLoop
 * polls the line and resends on its own thread. These paths share the queue, decoder and counters
 * under m_mutex, which handleFrame, write, transmitHead, checkLine, setLine and stateLocked expect
 * to be held already.
 */
#include "service_pc.h"

#include "modem.h"
#include "service_records.h"
#include "text_util.h"

#include "plat/clock.h"

#include <climits>
#include <cstdio>

namespace periphsim {

namespace {

// Four hex digits, as the number stands on the wire: 10 gives "000A". Record ids are decimal
// instead.
std::string number(uint16_t sequence) {
    char b[8];
    std::snprintf(b, sizeof(b), "%04X", sequence);
    return b;
}

std::optional<int32_t> parseId(const std::string& text) {
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used, 10);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // stoll stops at the first character it can't use, so "12x" leaves used at 2 of 3 and is
    // refused. The wider type lets 2147483648 be read and then refused by range.
    if (used != text.size() || value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

} // namespace

ServicePc::ServicePc(Modem* modem) : m_modem(modem) {}

ServicePc::~ServicePc() {
    stop();
}

// The base starts first because the line loop asks port() for its state. If that fails, neither
// listener nor thread has been set up.
bool ServicePc::start(const std::string& runDir, std::string* error) {
    if (!PtyDevice::start(runDir, error)) {
        return false;
    }
    if (m_modem != nullptr) {
        m_modem->setDataListener([this](const uint8_t* data, std::size_t size) { fromModem(data, size); });
    }
    {
        std::lock_guard lock(m_mutex);
        // Must be cleared before the thread starts: after an earlier stop it is still true and the
        // loop would end at once.
        m_stopping = false;
    }
    m_thread = std::thread([this] { lineLoop(); });
    return true;
}

// May run twice, as the destructor calls it again, hence the joinable test. The join happens
// without m_mutex because lineLoop needs that lock to see m_stopping and leave. The listener holds
// this, so it is taken off the modem before the object goes.
void ServicePc::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_modem != nullptr) {
        m_modem->setDataListener({});
    }
    PtyDevice::stop();
}

// Forgets the replies only; the queue, the counters and the last received number stay, so a repeat
// is still recognised.
void ServicePc::onClear() {
    std::lock_guard lock(m_mutex);
    m_replies.clear();
}

std::optional<uint16_t> ServicePc::sendCommand(int32_t id, const Bytes& data, std::string* why) {
    // encodeRecord writes the id low byte first, so this is the payload's first byte. Ids 6 and 22
    // are refused, and so is 262 (0x106).
    const auto first = static_cast<uint8_t>(id & 0xFF);
    if (first == frame::kAck || first == frame::kResend) {
        *why = "a payload beginning with 06 or 16 is taken for an acknowledgement or a resend request";
        return std::nullopt;
    }
    std::lock_guard lock(m_mutex);
    // The first frame has number 1; after FFFF the number wraps to 0000.
    const auto sequence = static_cast<uint16_t>(++m_counter & 0xFFFFu);
    m_queue.push_back({sequence, encodeDataFrame(sequence, encodeRecord(id, data))});
    // Does nothing while the line is down or another frame is in flight. The frame then waits in
    // m_queue, and setLine or the next acknowledgement sends it.
    transmitHead();
    m_changed.notify_all();
    return sequence;
}

bool ServicePc::dial(std::string* why) {
    if (m_modem == nullptr) {
        *why = "no modem";
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_viaModem) {
            *why = "already dialled in";
            return false;
        }
    }
    // Called without m_mutex, so the line loop and the receivers go on working during the call.
    if (!m_modem->call(why)) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    setLine(false); // the cable's line ends here
    // Set between the two calls: setLine(false) has given up the cable's frames and half-read
    // input, and checkLine asks the modem only when this is true. If the call is already gone,
    // checkLine falls back to the cable.
    m_viaModem = true;
    checkLine();
    m_changed.notify_all();
    return true;
}

bool ServicePc::hangup(std::string* why) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_viaModem) {
            *why = "not dialled in";
            return false;
        }
    }
    const bool done = m_modem->remoteHangup(why);
    std::lock_guard lock(m_mutex);
    // Run whether or not the hangup succeeded: if the modem is no longer connected, this returns
    // to the cable without waiting for the next poll.
    checkLine();
    m_changed.notify_all();
    return done;
}

ServicePcState ServicePc::state() const {
    std::lock_guard lock(m_mutex);
    return stateLocked();
}

ServicePcState ServicePc::stateLocked() const {
    ServicePcState s = m_counts;
    s.viaModem = m_viaModem;
    s.lineUp = m_lineUp;
    if (m_inFlight) {
        s.inFlight = m_queue.front().sequence;
    }
    // The frame in flight stays at the front of m_queue until acknowledged, so it is taken off the
    // count: three entries with one in flight give 2.
    s.queued = m_queue.size() - (m_inFlight ? 1 : 0);
    return s;
}

std::vector<ServicePcReply> ServicePc::replies() const {
    std::lock_guard lock(m_mutex);
    return m_replies;
}

// pred runs with m_mutex held, so it must judge by its arguments; calling state() or replies()
// from it would lock the same mutex again.
bool ServicePc::waitFor(
    const std::function<bool(const ServicePcState&, const std::vector<ServicePcReply>&)>& pred,
    std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return pred(stateLocked(), m_replies); });
}

void ServicePc::onBytes(const uint8_t* data, std::size_t size) {
    take(false, data, size);
}

void ServicePc::fromModem(const uint8_t* data, std::size_t size) {
    take(true, data, size);
}

void ServicePc::take(bool viaModem, const uint8_t* data, std::size_t size) {
    std::lock_guard lock(m_mutex);
    if (!m_lineUp) {
        // Without this, bytes arriving before the next poll would be decoded with the line still
        // marked down, and the later setLine(true) would reset the decoder in the middle of a
        // frame.
        checkLine(); // the instrument may have opened its port a moment ago
    }
    if (viaModem != m_viaModem) {
        return; // not the line in use
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (std::optional<ReceivedFrame> f = m_decoder.add(data[i])) {
            handleFrame(*f);
        }
    }
    m_changed.notify_all();
}

void ServicePc::handleFrame(const ReceivedFrame& f) {
    if (m_inFlight) {
        // Done before the validity check, so a damaged frame restarts the wait as well.
        m_resendAt = plat::deadlineAfter(kResendMs);
    }
    if (!f.valid) {
        ++m_counts.bad;
        return;
    }
    switch (f.kind) {
    case FrameKind::Ack:
        ++m_counts.acks;
        if (!m_inFlight) {
            return;
        }
        // Only the number in flight releases the queue. With 0005 in flight, an acknowledgement of
        // 0004 sends 0005 again and leaves it at the front.
        if (f.sequence == m_queue.front().sequence) {
            m_queue.pop_front();
            m_inFlight = false;
            transmitHead();
        } else {
            write(m_queue.front().wire);
            ++m_counts.resent;
        }
        return;
    case FrameKind::ResendRequest:
        if (m_inFlight) {
            write(m_queue.front().wire);
            ++m_counts.resent;
        }
        return;
    case FrameKind::Data:
        // Sent before the repeat test: a repeat may mean that the earlier acknowledgement was
        // lost, and a sender waiting for it can't go on without one.
        write(encodeAck(f.sequence));
        // m_firstFrame keeps the first frame after the line comes up from being compared with a
        // number from before, or with the initial 0.
        if (!m_firstFrame && f.sequence == m_lastReceived) {
            ++m_counts.repeats;
            return;
        }
        m_firstFrame = false;
        m_lastReceived = f.sequence;
        ++m_counts.received;
        m_replies.push_back({plat::nowMs(), f.sequence, f.payload});
        return;
    }
}

bool ServicePc::write(const Bytes& wire) {
    if (m_viaModem) {
        std::string why;
        return m_modem->sendData(wire, &why);
    }
    return port().send(wire.data(), wire.size());
}

void ServicePc::transmitHead() {
    if (m_inFlight || !m_lineUp || m_queue.empty()) {
        return;
    }
    write(m_queue.front().wire);
    // Set whatever write returned; a frame that didn't get out is sent again when m_resendAt
    // passes.
    m_inFlight = true;
    ++m_counts.sent;
    m_resendAt = plat::deadlineAfter(kResendMs);
}

void ServicePc::checkLine() {
    bool up = false;
    if (m_viaModem) {
        up = m_modem->state().connected;
        if (!up) {
            // Must come before the switch to the cable. If the cable is up, setLine(up) below
            // would see no change, and the call's unacknowledged frames and partial input would
            // carry over.
            setLine(false);
            m_viaModem = false; // the call ended: back to the cable
        }
    }
    if (!m_viaModem) {
        up = port().moduleHoldsPort();
    }
    setLine(up);
}

// Acts on changes only, so checkLine can call it on every poll. A drop counts the whole queue as
// dropped, including frames never sent. m_lineUp is set first because transmitHead tests it.
void ServicePc::setLine(bool up) {
    if (up == m_lineUp) {
        return;
    }
    m_lineUp = up;
    m_decoder.reset();
    if (!up) {
        m_counts.dropped += static_cast<unsigned>(m_queue.size());
        m_queue.clear();
        m_inFlight = false;
    } else {
        m_firstFrame = true;
        transmitHead();
    }
    m_changed.notify_all();
}

void ServicePc::lineLoop() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        checkLine();
        const auto now = std::chrono::steady_clock::now();
        if (m_inFlight && now >= m_resendAt) {
            write(m_queue.front().wire);
            ++m_counts.resent;
            m_resendAt = plat::deadlineAfter(kResendMs);
            m_changed.notify_all();
        }
        // The poll step is real time, while the resend deadline comes from the platform clock; the
        // earlier of the two ends the wait.
        auto wake = now + kLinePoll;
        if (m_inFlight && m_resendAt < wake) {
            wake = m_resendAt;
        }
        // The wait releases m_mutex for the other threads. Their notifications don't cut it short,
        // as only m_stopping satisfies the predicate.
        m_changed.wait_until(lock, wake, [&] { return m_stopping; });
    }
}

std::vector<Command> ServicePc::commands() {
    // Copied into the handlers, since they outlive this function. OK means the frame was queued,
    // not that it was sent or acknowledged.
    auto queued = [](std::optional<uint16_t> sequence, const std::string& why) {
        return sequence ? "OK frame " + number(*sequence) : "ERR " + why;
    };
    std::vector<Command> list = {
        {"send", "send <id> [hex data]: a command record (id decimal) to the instrument; its frame's number", false,
         [this, queued](const Args& args) {
             const char* usage = "ERR usage: send <id> [hex data]";
             // Also guards args.begin() + 1 below, which needs at least one argument.
             if (args.empty()) {
                 return std::string(usage);
             }
             const std::optional<int32_t> id = parseId(args[0]);
             const auto data = parseHex(Args(args.begin() + 1, args.end()));
             if (!id || !data) {
                 return std::string(usage);
             }
             std::string why;
             const auto sequence = sendCommand(*id, *data, &why);
             return queued(sequence, why);
         }},
        {"notify", "notify: command 9, the PC announces itself (answered at once with reply 9)", false,
         [this, queued](const Args&) {
             std::string why;
             const auto sequence = sendCommand(service::kNotify, {}, &why);
             return queued(sequence, why);
         }},
        {"door-status", "door-status: command 27, the door and the wash buffer in use", false,
         [this, queued](const Args&) {
             std::string why;
             const auto sequence = sendCommand(service::kDoorStatus, {}, &why);
             return queued(sequence, why);
         }},
        {"read", "read <file name>: command 1, a file of the instrument (the whole path)", false,
         [this, queued](const Args& args) {
             std::string name;
             // Joins the words with single spaces, so a file name with spaces needs no quoting.
             for (const std::string& w : args) {
                 name += (name.empty() ? "" : " ") + w;
             }
             const std::optional<Bytes> data = readFileData(name);
             if (!data) {
                 return std::string("ERR usage: read <file name> (shorter than 300 characters)");
             }
             std::string why;
             const auto sequence = sendCommand(service::kReadFile, *data, &why);
             return queued(sequence, why);
         }},
        {"replies", "replies: every record from the instrument, decoded where known, one a line", true,
         [this](const Args&) {
             std::string out;
             for (const ServicePcReply& r : replies()) {
                 // A payload that doesn't parse as a record is still listed, in hex.
                 const std::optional<Record> record = parseRecord(r.payload);
                 out += "frame=" + number(r.sequence) + " " +
                        (record ? describeRecord(*record) : "not a record: " + hexText(r.payload)) + "\n";
             }
             return out;
         }},
        {"state", "state: line (cable or modem) and whether it is up, the frame in flight, the counters", false,
         [this](const Args&) {
             const ServicePcState s = state();
             auto n = [](unsigned v) { return std::to_string(v); };
             return std::string("OK line=") + (s.viaModem ? "modem" : "cable") + " up=" + (s.lineUp ? "1" : "0") +
                    " in-flight=" + (s.inFlight ? number(*s.inFlight) : std::string("none")) +
                    " queued=" + std::to_string(s.queued) + " sent=" + n(s.sent) + " resent=" + n(s.resent) +
                    " acks=" + n(s.acks) + " received=" + n(s.received) + " repeats=" + n(s.repeats) +
                    " bad=" + n(s.bad) + " dropped=" + n(s.dropped);
         }},
        {"dial", "dial: the PC calls the instrument through the modem and talks through it", false,
         [this](const Args&) {
             std::string why;
             return dial(&why) ? std::string("OK") : "ERR " + why;
         }},
        {"hangup", "hangup: the PC ends its call (back to the cable)", false,
         [this](const Args&) {
             std::string why;
             return hangup(&why) ? std::string("OK") : "ERR " + why;
         }},
    };
    for (Command& c : PtyDevice::commands()) {
        list.push_back(std::move(c));
    }
    return list;
}

} // namespace periphsim
