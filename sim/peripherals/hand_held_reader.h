#pragma once
// The hand-held barcode reader on "COM2". The module programs it with
// CR-ended command lines: "$+" enters programming mode, "$-" leaves it and
// applies what was set; inside it CPd (code page), EA01hh (the character
// before a code), EA11hh (the character after it), two upper-case
// hexadecimal digits each, and BGh (beeper 0 to 3). A lone CR wakes the
// reader; one outside programming mode after a command begins the next
// set-up message. Each message is checked and recorded.
//
// The operator's scans go to the module framed by the current markers; a
// code the reader cannot decode goes out as the no-read character alone.
#include "device.h"

#include <mutex>

namespace periphsim {

struct ReaderSetUp {
    std::vector<uint8_t> bytes;
    // What the message set; -1 where it set nothing.
    int startMarker = -1;
    int stopMarker = -1;
    int beeper = -1;
    int codePage = -1;
    std::vector<std::string> errors;
};

struct ReaderSettings {
    uint8_t startMarker = 0x02;
    uint8_t stopMarker = 0x03;
    int beeper = 2;
    int codePage = 0;
};

class HandHeldReader : public PtyDevice {
public:
    static constexpr uint8_t kNoRead = '?';

    HandHeldReader() = default;
    ~HandHeldReader() override;

    std::string name() const override { return "reader"; }
    std::string portName() const override { return "COM2"; }
    std::vector<Command> commands() override;

    // The messages, the last one with what it still lacks.
    std::vector<ReaderSetUp> setUps() const;
    ReaderSettings settings() const;

    // One write each; false when unplugged or in programming mode.
    bool scan(const std::string& code, std::string* why);
    bool scanUnreadable(std::string* why);
    bool sendRaw(const std::vector<uint8_t>& bytes, std::string* why);

protected:
    void onBytes(const uint8_t* data, std::size_t size) override;
    void onClear() override;

private:
    void take(uint8_t b);
    void line(const std::string& text);
    void modeSwitch(char op, const std::string& text);
    void command(const std::string& text);
    void error(const std::string& why);
    bool sendFramed(const std::vector<uint8_t>& body, std::string* why);

    mutable std::mutex m_mutex;
    std::string m_line;
    bool m_programming = false;
    bool m_messageHasCommand = false;
    ReaderSettings m_current;
    ReaderSettings m_staged;
    std::vector<ReaderSetUp> m_setUps;
};

} // namespace periphsim
