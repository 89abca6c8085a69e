/*
 * Answers the driver's frames on behalf of the slaves. handle() decodes one frame, finds the link
 * of the addressed slave and sorts the frame by its control byte into connect, unnumbered or
 * numbered. A numbered frame goes through processInfo(), which checks its records and has
 * accessRecord() read or write the model for each, and buildReply() then encodes the answer and
 * applies the faults pending on that link. Each link keeps its last send counter and last answer,
 * so a repeated frame does not act twice. The caller writes the reply and reports it with
 * noteWritten().
 */
#include "protocol_engine.h"

#include <cstdio>

namespace boardsim {

namespace {

// Bit 0 is set in all of these control bytes, which keeps them apart from numbered frames, where
// it is clear.
constexpr uint8_t kControlConnect = 0x93;
constexpr uint8_t kControlConnectReply = 0x73;
constexpr uint8_t kControlUnnumbered = 0x13;
constexpr std::size_t kFrameLogLimit = 200;

struct FaultName {
    WireFault fault;
    const char* name;
};
constexpr FaultName kFaultNames[] = {
    {WireFault::Silence, "silence"},   {WireFault::Delay, "delay"},
    {WireFault::CorruptCrc, "crc"},    {WireFault::WrongCounter, "counter"},
    {WireFault::Truncate, "truncate"}, {WireFault::Noise, "noise"},
    {WireFault::Gap, "gap"},           {WireFault::Unsupported, "unsupported"}};

// The bytes 12 34 give 0x1234. processInfo() lets at most 4 bytes through, so nothing is shifted
// out of the result.
uint32_t readBigEndian(const uint8_t* p, uint8_t n) {
    uint32_t v = 0;
    for (uint8_t i = 0; i < n; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Appends one record, high byte first: index 5, width 2, value 0x1234 becomes 05 02 12 34.
void putValue(Bytes& out, uint8_t index, uint8_t width, uint32_t value) {
    out.push_back(index);
    out.push_back(width);
    for (int i = width - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

bool slaveHasAnalogOutputs(uint8_t slave) {
    for (const auto& ao : kAnalogOutputs) {
        if (ao.slave == slave) {
            return true;
        }
    }
    return false;
}

// Length 0 is the answer for a record that cannot be served; it carries no value bytes.
void putUnsupported(Bytes& out, uint8_t index) {
    out.push_back(index);
    out.push_back(0);
}

} // namespace

const char* wireFaultName(WireFault f) {
    for (const auto& n : kFaultNames) {
        if (n.fault == f) {
            return n.name;
        }
    }
    return "?";
}

std::optional<WireFault> wireFaultFromName(const std::string& name) {
    for (const auto& n : kFaultNames) {
        if (name == n.name) {
            return n.fault;
        }
    }
    return std::nullopt;
}

std::string hex(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof(buf), "%02X", bytes[i]);
        if (i != 0) {
            s += ' ';
        }
        s += buf;
    }
    return s;
}

// The oldest entry goes before a new one is added, so the log holds at most kFrameLogLimit frames
// of both directions together.
void ProtocolEngine::log(bool fromDriver, const Bytes& bytes) {
    if (m_frames.size() >= kFrameLogLimit) {
        m_frames.pop_front();
    }
    m_frames.push_back({m_model.now(), fromDriver, bytes});
}

// Entries of one kind run down side by side, not one after the other. A Delay for 1 frame with arg
// 100 followed by a Delay for 3 frames with arg 20 delays three replies in all, by 100, 20 and 20
// ms.
void ProtocolEngine::injectFault(uint8_t slave, WireFault fault, unsigned frames, unsigned arg) {
    int s = slaveIndex(slave);
    if (s < 0 || frames == 0) {
        return;
    }
    m_links[s].faults.push_back({fault, frames, arg});
}

void ProtocolEngine::clearFaults() {
    for (auto& l : m_links) {
        l.faults.clear();
    }
}

// Only looks; the counts go down in handle() once the reply is built. With several entries of one
// kind, the oldest gives the arg.
bool ProtocolEngine::hasFault(Link& link, WireFault f, unsigned* arg) {
    for (auto& pf : link.faults) {
        if (pf.fault == f && pf.left > 0) {
            if (arg != nullptr) {
                *arg = pf.arg;
            }
            return true;
        }
    }
    return false;
}

// Access to one record. Returns false when the record is malformed for its
// parameter (then answered with length 0 like an unknown one).
bool ProtocolEngine::accessRecord(uint8_t slave, uint8_t grp, uint8_t index, const uint8_t* value, uint8_t n,
                                  Bytes& out, bool refuse) {
    if (refuse) {
        putUnsupported(out, index);
        return true;
    }
    // A record without value bytes is a read; one with value bytes is a write.
    const bool isRead = n == 0;
    // A write that was carried out is answered with the bytes received, not with a value read back
    // from the model.
    auto echo = [&] {
        out.push_back(index);
        out.push_back(n);
        out.insert(out.end(), value, value + n);
    };
    uint32_t v = isRead ? 0 : readBigEndian(value, n);

    // A case that serves the record returns from inside; each break ends at the length 0 answer
    // below, with the model unchanged by this record.
    switch (grp) {
    case group::Slave:
        if (index == 0 && isRead) {
            std::string text = m_model.versionText(slave);
            out.push_back(index);
            out.push_back(static_cast<uint8_t>(text.size()));
            out.insert(out.end(), text.begin(), text.end());
            return true;
        }
        break;
    case group::Status:
        if (index == 0 && (n == 2 || isRead)) {
            // Written 00 00: pop the oldest pending word; a plain read peeks.
            uint16_t w = isRead ? m_model.peekStatus(slave) : m_model.popStatus(slave);
            putValue(out, index, 2, w);
            return true;
        }
        break;
    case group::AnalogIn:
        if (auto i = deviceAt(kAnalogInputs, slave, index); i && isRead) {
            putValue(out, index, 2, m_model.analogInput(*i));
            return true;
        }
        break;
    case group::AnalogOut:
        // A device at this index comes first; the set-up range is only tried when there is none.
        if (auto i = deviceAt(kAnalogOutputs, slave, index)) {
            if (isRead) {
                putValue(out, index, 2, m_model.analogOutput(*i));
                return true;
            }
            if (n == 2) {
                m_model.writeAnalogOutput(*i, static_cast<uint16_t>(v));
                echo();
                return true;
            }
        } else if (index >= kAoSetupFirst && index <= kAoSetupLast && slaveHasAnalogOutputs(slave)) {
            // Set-up words of the slave's outputs.
            if (isRead) {
                putValue(out, index, 2, m_model.aoSetup(slave, index).value_or(0));
                return true;
            }
            if (n == 2) {
                m_model.writeAoSetup(slave, index, static_cast<uint16_t>(v));
                echo();
                return true;
            }
        }
        break;
    case group::DigitalIn:
        // Inputs can only be read, so a write to one falls through to length 0.
        if (auto i = deviceAt(kDigitalInputs, slave, index); i && isRead) {
            putValue(out, index, 1, m_model.digitalInputLevel(*i));
            return true;
        }
        break;
    case group::DigitalOut:
        if (auto i = deviceAt(kDigitalOutputs, slave, index)) {
            if (isRead) {
                putValue(out, index, 1, m_model.digitalOutputLevel(*i));
                return true;
            }
            // The length must match exactly; a 2-byte write to a digital output is refused rather
            // than cut down.
            if (n == 1) {
                m_model.writeDigitalOutput(*i, static_cast<uint8_t>(v));
                echo();
                return true;
            }
        }
        break;
    case group::Encoder:
        if (auto i = deviceAt(kEncoders, slave, index)) {
            if (isRead) {
                putValue(out, index, 4, m_model.encoderCounter(*i));
                return true;
            }
            if (n == 4) {
                m_model.setEncoderCounter(*i, v);
                echo();
                return true;
            }
        }
        break;
    case group::Motor1:
    case group::Motor2:
        if (auto m = motorAt(slave, grp)) {
            auto width = motorParamWidth(index);
            if (!width) {
                break;
            }
            if (isRead) {
                putValue(out, index, *width, m_model.readMotorParam(*m, index).value_or(0));
                return true;
            }
            // The model is tried last, so a wrong length or a read-only parameter never reaches
            // it, and it may still turn the value down itself.
            if (n == *width && !motorParamReadOnly(index) && m_model.writeMotorParam(*m, index, v)) {
                echo();
                return true;
            }
        }
        break;
    default:
        break;
    }
    putUnsupported(out, index);
    return true;
}

// The information field is service, group, length of the rest, then records of index, length and
// value. For example, a length byte of 4 can cover one record 00 02 00 00, which makes 7 bytes in
// all. The walk is done twice, so that no record acts before the last one has been checked.
std::optional<Bytes> ProtocolEngine::processInfo(uint8_t slave, const Bytes& info, bool refuseAll) {
    if (info.size() < 3) {
        return std::nullopt;
    }
    uint8_t service = info[0];
    uint8_t grp = info[1];
    uint8_t length = info[2];
    if (static_cast<std::size_t>(length) + 3 != info.size()) {
        return std::nullopt;
    }
    // Validate the record structure first: a malformed frame acts not at all.
    for (std::size_t p = 3; p < info.size();) {
        // The first test must stay first: it makes sure the length byte exists before the others
        // read it. Values stop at 4 bytes because they are handled as a uint32_t.
        if (p + 2 > info.size() || info[p + 1] > 4 || p + 2 + info[p + 1] > info.size()) {
            return std::nullopt;
        }
        p += 2 + info[p + 1];
    }
    Bytes out{service, grp, 0};
    // A service other than 1 still gets a reply, with each record answered by length 0.
    bool refuse = refuseAll || service != 1;
    for (std::size_t p = 3; p < info.size();) {
        uint8_t index = info[p];
        uint8_t n = info[p + 1];
        accessRecord(slave, grp, index, info.data() + p + 2, n, out, refuse);
        p += 2 + n;
    }
    // Filled in last, because reads add value bytes and the reply can be longer than the request.
    out[2] = static_cast<uint8_t>(out.size() - 3);
    return out;
}

// Encodes one reply and applies the wire faults in a fixed order, each working on the result of
// the one before. It does not use up any fault count, and a Silence fault is left to handle().
Outgoing ProtocolEngine::buildReply(uint8_t slave, Link& link, uint8_t control, const Bytes& info,
                                    bool numbered) {
    Outgoing out;
    unsigned arg = 0;
    uint8_t sendControl = control;
    // The send counter sits in bits 1 to 3: control 0x30 carries 0 and goes out as 0x32, carrying
    // 1. Only this copy changes, so the cached control byte stays right for a retry.
    if (numbered && hasFault(link, WireFault::WrongCounter)) {
        uint8_t ns = static_cast<uint8_t>(((control >> 1) + 1) & 7);
        sendControl = static_cast<uint8_t>((control & 0xF1) | (ns << 1));
    }
    Bytes wire;
    if (hasFault(link, WireFault::CorruptCrc)) {
        Bytes plain{0, sendControl};
        plain[0] = slave;
        plain.insert(plain.end(), info.begin(), info.end());
        // XOR with a non-zero constant always gives a different check sequence, whatever the
        // content.
        uint16_t fcs = static_cast<uint16_t>(crc16x25(plain) ^ 0x5A5A);
        plain.push_back(static_cast<uint8_t>(fcs & 0xFF));
        plain.push_back(static_cast<uint8_t>(fcs >> 8));
        wire.push_back(kFlag);
        // The wrong check sequence is escaped along with the rest, so none of its bytes can pass
        // for a flag and end the frame early.
        for (uint8_t b : plain) {
            if (b == kFlag || b == kEscape) {
                wire.push_back(kEscape);
                wire.push_back(static_cast<uint8_t>(b ^ 0x20));
            } else {
                wire.push_back(b);
            }
        }
        wire.push_back(kFlag);
    } else {
        wire = encodeFrame(slave, sendControl, info);
    }
    // Cut before the noise is added, so with both faults the driver gets 5 noise bytes and then 5
    // bytes of the frame.
    if (hasFault(link, WireFault::Truncate) && wire.size() > 5) {
        wire.resize(5);
    }
    if (hasFault(link, WireFault::Noise)) {
        Bytes noisy{0x11, 0x13, 0x00, 0xFF, 0x5E};
        noisy.insert(noisy.end(), wire.begin(), wire.end());
        wire = std::move(noisy);
    }
    // An arg of 0 stands for the default of 50 ms.
    if (hasFault(link, WireFault::Delay, &arg)) {
        out.delayMs = arg == 0 ? 50 : arg;
    }
    // Split at half the size, rounded down: 9 bytes go out as 4 and then 5.
    if (hasFault(link, WireFault::Gap, &arg) && wire.size() > 4) {
        out.gapMs = arg == 0 ? 30 : arg;
        std::size_t half = wire.size() / 2;
        out.chunks.emplace_back(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(half));
        out.chunks.emplace_back(wire.begin() + static_cast<std::ptrdiff_t>(half), wire.end());
    } else {
        out.chunks.push_back(std::move(wire));
    }
    return out;
}

std::optional<Outgoing> ProtocolEngine::handle(const Bytes& stuffedContent) {
    // The flags are put back only for the log, which shows frames as they are on the wire.
    Bytes wire{kFlag};
    wire.insert(wire.end(), stuffedContent.begin(), stuffedContent.end());
    wire.push_back(kFlag);

    Bytes content = unstuff(stuffedContent);
    DecodeError error = DecodeError::None;
    auto frame = decodeContent(content, &error);
    if (!frame) {
        ++m_counters.badCheckSequence;
        log(true, wire);
        return std::nullopt;
    }
    // A frame for an address outside the table is counted but neither logged nor answered.
    int s = slaveIndex(frame->address);
    if (s < 0) {
        ++m_counters.unknownAddress;
        return std::nullopt;
    }
    log(true, wire);
    ++m_counters.framesSeen;
    Link& link = m_links[s];
    uint8_t slave = frame->address;
    uint8_t c = frame->control;

    // Every frame that wants a reply consumes one count of each pending fault
    // that applies to it; counters and records only apply to numbered ones.
    auto consumeFaults = [&link, this](bool numbered) {
        bool any = false;
        for (auto& f : link.faults) {
            bool applies =
                numbered || (f.fault != WireFault::WrongCounter && f.fault != WireFault::Unsupported);
            if (f.left > 0 && applies) {
                --f.left;
                any = true;
            }
        }
        std::erase_if(link.faults, [](const PendingFault& f) { return f.left == 0; });
        // Counts frames hit by faults, not faults: a reply that is both delayed and truncated adds
        // 1.
        if (any) {
            ++m_counters.faultsApplied;
        }
    };

    if (c == kControlConnect) {
        ++m_counters.connects;
        link.connected = true;
        // A new connection expects send counter 0 next. Without clearing the cache as well, an
        // answer from before the connection would stay on the link.
        link.lastSend = -1;
        link.cachedInfo.clear();
        // Asked before consumeFaults(), which may remove the last count of the fault.
        bool silent = hasFault(link, WireFault::Silence);
        Outgoing out = buildReply(slave, link, kControlConnectReply, {}, false);
        consumeFaults(false);
        if (silent) {
            return std::nullopt;
        }
        return out;
    }
    if (c == kControlUnnumbered) {
        ++m_counters.unnumbered;
        const Bytes& info = frame->info;
        // Service 2 on the slave group resets the slave; any other unnumbered frame is counted and
        // has no effect.
        if (info.size() >= 2 && info[0] == 2 && info[1] == group::Slave) {
            m_model.initialiseSlave(slave);
        }
        return std::nullopt; // never answered
    }
    // Numbered frames need bit 0 clear and bit 4 set; whatever else is left here gets no answer.
    if ((c & 0x01) != 0 || (c & 0x10) == 0) {
        ++m_counters.malformed;
        return std::nullopt;
    }

    ++m_counters.numbered;
    // Bits 1 to 3 hold the driver's send counter and bits 5 to 7 the one it expects from the
    // slave: 0x32 gives ns = 1 and nr = 1.
    int ns = (c >> 1) & 7;
    int nr = (c >> 5) & 7;
    Bytes info;
    uint8_t control = 0;
    // The send counter alone marks a retry; the content is not compared. Acting again would, for
    // example, pop a second status word and lose the first. After a connect, lastSend is -1 and
    // matches no counter.
    if (link.lastSend == ns && !link.cachedInfo.empty()) {
        // A retry: resend the cached reply, do not act again.
        ++m_counters.retriesServed;
        info = link.cachedInfo;
        control = link.cachedControl;
    } else {
        // Counters run modulo 8, so 0 follows 7. A frame out of sequence is only counted here and
        // still acts below.
        if (!link.connected || (link.lastSend >= 0 && ns != ((link.lastSend + 1) & 7)) ||
            (link.lastSend < 0 && ns != 0)) {
            ++m_counters.sequenceErrors;
        }
        // A refused answer is cached like any other, so a retry of this frame is refused too.
        bool refuse = hasFault(link, WireFault::Unsupported);
        auto reply = processInfo(slave, frame->info, refuse);
        // Leaves before the link is touched: the counter, the cache and the pending faults stay as
        // they were.
        if (!reply) {
            ++m_counters.malformed;
            return std::nullopt;
        }
        info = std::move(*reply);
        // Acknowledges by naming the next frame expected, and sends under the number the driver
        // asked for. With ns = 1 and nr = 1 this gives 0x52.
        control = static_cast<uint8_t>((((ns + 1) & 7) << 5) | (nr << 1) | 0x10);
        link.lastSend = ns;
        link.cachedInfo = info;
        link.cachedControl = control;
    }
    bool silent = hasFault(link, WireFault::Silence);
    Outgoing out = buildReply(slave, link, control, info, true);
    consumeFaults(true);
    if (silent) {
        return std::nullopt;
    }
    return out;
}

// Called after writing, so a silenced reply is never counted as sent. The chunks are joined, and a
// reply with a gap shows as one log entry.
void ProtocolEngine::noteWritten(const Outgoing& out) {
    Bytes all;
    for (const auto& c : out.chunks) {
        all.insert(all.end(), c.begin(), c.end());
    }
    ++m_counters.repliesSent;
    log(false, all);
}

} // namespace boardsim
