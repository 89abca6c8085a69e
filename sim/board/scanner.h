#pragma once
// The internal barcode scanner under the plate. It takes CR-ended command
// lines ("$+" enters programming mode, "$-" leaves it and applies what was
// set, "$*" restores the defaults and ends it) and two single read characters that open
// and close a reading. While a reading is open it decodes the label of every
// plate item whose centre passes within readHalfWidth of its beam and sends
// the code framed by its start and stop markers; a reading that decoded
// nothing ends with the no-read character in the same frame. Not
// thread-safe: the Board holds its lock around every call.
#include "frame_codec.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace boardsim {

constexpr unsigned kPlateItems = 30;

struct ScannerConfig {
    unsigned port = 1;         // its port is "COM<port>:" (LUMENO_COM<port>)
    int64_t turn = 614400;     // plate steps a turn, 30 items apart
    int64_t itemZeroAngle = 0; // plate angle with item 0 centred under the beam
    int64_t readHalfWidth = 2048;
    uint8_t readStart = 0x12; // opens a reading
    uint8_t readStop = 0x14;  // closes it
    uint8_t noRead = '?';     // sent alone when a reading decoded nothing
    uint8_t defaultStartMarker = 0x02, defaultStopMarker = 0x03;

    // The scanner the sample configuration tree is written for.
    static ScannerConfig standard();
};

struct ScannerLabel {
    enum class Kind { None, Code, Unreadable };
    Kind kind = Kind::None;
    std::string code;
};

struct ScannerStatus {
    bool configured = false;  // the last set-up was applied without an error
    bool programming = false; // inside "$+" ... "$-"
    bool reading = false;
    uint8_t startMarker = 0, stopMarker = 0;
    std::map<std::string, std::string> settings; // applied settings, e.g. "BK" -> "0"
    std::vector<std::string> errors;             // of the last set-up
    Bytes setup;                                 // the last set-up's bytes as received
    uint64_t readings = 0, codesSent = 0, noReads = 0, pendingLate = 0;
};

struct ScannerLogEntry {
    uint64_t timeMs;
    bool fromReader;
    Bytes bytes;
};

class Scanner {
public:
    explicit Scanner(ScannerConfig config = ScannerConfig::standard());

    const ScannerConfig& config() const { return m_config; }

    // Bytes from the reader, with the plate at angle plateX.
    void receive(std::span<const uint8_t> bytes, uint64_t nowMs, int64_t plateX);
    // The plate passed every angle in [lo, hi] since the last call.
    void platePassed(int64_t lo, int64_t hi, uint64_t nowMs);
    // Sends the late codes that are due.
    void advance(uint64_t nowMs);
    // The bytes for the reader, oldest first; taken out.
    Bytes takeOutput();

    void setLabel(unsigned item, ScannerLabel label);
    const ScannerLabel& label(unsigned item) const { return m_labels.at(item); }
    // Knobs: the next n readings decode nothing; the next n codes go out
    // delayMs (simulated) late, or with their last character garbled.
    void noRead(unsigned readings);
    void lateRead(uint64_t delayMs, unsigned codes);
    void garble(unsigned codes);
    void clearFaults();

    ScannerStatus status() const;
    std::vector<ScannerLogEntry> log(std::size_t last) const;
    // The item whose read window holds plate angle x, -1 when none does.
    int itemAt(int64_t x) const;

private:
    struct Late {
        uint64_t dueMs;
        Bytes frame;
    };

    void commandByte(uint8_t c);
    void line(const std::string& text);
    void modeSwitch(char op, const std::string& text);
    void command(const std::string& cmd);
    void trigger(uint8_t c, uint64_t nowMs, int64_t plateX);
    void decode(unsigned item, uint64_t nowMs);
    void send(const Bytes& frame, uint64_t nowMs);
    void setupError(const std::string& why);
    void record(bool fromReader, Bytes bytes, uint64_t nowMs);
    void resetStaged();
    int64_t pitch() const { return m_config.turn / kPlateItems; }

    ScannerConfig m_config;
    std::array<ScannerLabel, kPlateItems> m_labels{};

    // Command language.
    std::string m_line;
    std::optional<std::size_t> m_lineStart; // where the current line's run of lines began in m_setup
    bool m_programming = false;
    bool m_newSetup = true; // the next command byte starts a new set-up record
    std::map<std::string, std::string> m_staged, m_applied;
    uint8_t m_stagedStart, m_stagedStop, m_startMarker, m_stopMarker;
    bool m_configured = false;
    std::vector<std::string> m_errors;
    Bytes m_setup;

    // Readings.
    bool m_reading = false;
    std::array<bool, kPlateItems> m_decoded{};
    bool m_anyDecoded = false;
    bool m_blind = false; // this reading decodes nothing
    unsigned m_noReadLeft = 0, m_lateLeft = 0, m_garbleLeft = 0;
    uint64_t m_lateMs = 0;
    std::deque<Late> m_late;
    uint64_t m_readings = 0, m_codesSent = 0, m_noReads = 0;

    Bytes m_output;
    std::deque<ScannerLogEntry> m_log;
};

} // namespace boardsim
