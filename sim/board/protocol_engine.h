#pragma once
// The slaves' side of the link: address filter, connection, unnumbered and
// numbered frames with the reply cache for retries, the parameter groups of
// each slave, wire fault knobs and counters. Runs under the Board's lock.
#include "board_model.h"
#include "frame_codec.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace boardsim {

enum class WireFault {
    Silence,      // no reply (the request still acts; a retry gets the cached reply)
    Delay,        // reply after arg real milliseconds
    CorruptCrc,   // reply with a wrong check sequence
    WrongCounter, // reply with a wrong send counter (numbered frames only)
    Truncate,     // only the first 5 bytes of the reply
    Noise,        // bytes before the opening flag
    Gap,          // a pause of arg (default 30) real ms inside the reply
    Unsupported,  // every record answered with length 0, nothing acts (numbered frames only)
};

const char* wireFaultName(WireFault f);
std::optional<WireFault> wireFaultFromName(const std::string& name);

// What to write for one reply.
struct Outgoing {
    unsigned delayMs = 0;      // before the first byte
    std::vector<Bytes> chunks; // each written with one write()
    unsigned gapMs = 0;        // between the chunks
};

struct Counters {
    uint64_t framesSeen = 0; // with a valid check sequence and a known address
    uint64_t badCheckSequence = 0;
    uint64_t unknownAddress = 0;
    uint64_t malformed = 0;
    uint64_t connects = 0;
    uint64_t unnumbered = 0;
    uint64_t numbered = 0;
    uint64_t retriesServed = 0;  // numbered frames answered from the cache
    uint64_t sequenceErrors = 0; // send counter neither the previous nor the next
    uint64_t repliesSent = 0;
    uint64_t faultsApplied = 0;
};

struct FrameRecord {
    uint64_t timeMs;
    bool fromDriver; // false: the board's reply
    Bytes bytes;     // as on the wire
};

class ProtocolEngine {
public:
    explicit ProtocolEngine(BoardModel& model) : m_model(model) {}

    // One frame's stuffed content (between the flags). Returns the reply to
    // write, if any.
    std::optional<Outgoing> handle(const Bytes& stuffedContent);

    void injectFault(uint8_t slave, WireFault fault, unsigned frames, unsigned arg);
    void clearFaults();
    const Counters& counters() const { return m_counters; }
    const std::deque<FrameRecord>& frames() const { return m_frames; }
    void noteWritten(const Outgoing& out);

private:
    struct PendingFault {
        WireFault fault;
        unsigned left;
        unsigned arg;
    };
    struct Link {
        bool connected = false;
        int lastSend = -1;
        Bytes cachedInfo;
        uint8_t cachedControl = 0;
        std::vector<PendingFault> faults;
    };

    std::optional<Bytes> processInfo(uint8_t slave, const Bytes& info, bool refuseAll);
    bool accessRecord(uint8_t slave, uint8_t grp, uint8_t index, const uint8_t* value, uint8_t n, Bytes& out,
                      bool refuse);
    bool hasFault(Link& link, WireFault f, unsigned* arg = nullptr);
    Outgoing buildReply(uint8_t slave, Link& link, uint8_t control, const Bytes& info, bool numbered);
    void log(bool fromDriver, const Bytes& bytes);

    BoardModel& m_model;
    std::array<Link, kSlaveAddresses.size()> m_links{};
    Counters m_counters;
    std::deque<FrameRecord> m_frames;
};

std::string hex(const Bytes& bytes);

} // namespace boardsim
