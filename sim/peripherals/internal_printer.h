#pragma once
// The built-in thermal printer on "COM3". It checks and records each set-up
// message (a run of the set-up commands: ESC SP n character spacing, DC2 F n
// font, ESC A n line spacing, DC2 ~ n density, DC2 e 1; a command the run
// already holds begins the next message), and interprets what
// it prints into a paper model: printed lines with the spans printed double
// width (ESC W 1 / ESC W 0). LF prints the line and feeds; a CR directly
// after an LF belongs to that line end, any other CR feeds a line as well. A
// line wraps where the next character would pass the 832 dots of the head.
// Status bytes for the module are sent on request.
#include "device.h"

#include <mutex>
#include <utility>

namespace periphsim {

struct PaperLine {
    std::string text;
    std::vector<std::pair<int, int>> wide; // first character, count
};

struct PrinterSetUp {
    std::vector<uint8_t> bytes;
    int characterSpacing = -1; // -1: the command did not come
    int fontSize = -1;
    int lineSpacing = -1;
    int printDensity = -1;
    int mode = -1; // DC2 e
    std::vector<std::string> errors;
};

class InternalPrinter : public PtyDevice {
public:
    static constexpr int kHeadDots = 832;

    InternalPrinter() = default;
    ~InternalPrinter() override;

    std::string name() const override { return "printer"; }
    std::string portName() const override { return "COM3"; }
    std::vector<Command> commands() override;

    std::vector<PaperLine> paper() const;
    std::vector<PrinterSetUp> setUps() const;
    // Bytes that are no command of the printer.
    std::vector<std::string> errors() const;
    bool sendStatus(const std::vector<uint8_t>& status);

protected:
    void onBytes(const uint8_t* data, std::size_t size) override;
    void onClear() override;

private:
    enum class Expect { Byte, EscCommand, Dc2Command, Parameter };

    void take(uint8_t b);
    void command(uint8_t introducer, uint8_t code, uint8_t parameter);
    void setUpCommand(uint8_t introducer, uint8_t code, uint8_t parameter);
    static int* setUpField(PrinterSetUp& s, uint8_t introducer, uint8_t code);
    void print(uint8_t c);
    void feed();
    // Ends a set-up message once something else comes.
    void endSetUp();
    static std::string checkComplete(const PrinterSetUp& s);

    mutable std::mutex m_mutex;
    Expect m_expect = Expect::Byte;
    uint8_t m_introducer = 0;
    uint8_t m_code = 0;
    bool m_inSetUp = false;
    bool m_afterLineFeed = false;

    int m_characterSpacing = 4;
    int m_fontDots = 12;
    bool m_doubleWidth = false;
    int m_lineDots = 0;
    PaperLine m_line;

    std::vector<PaperLine> m_paper;
    std::vector<PrinterSetUp> m_setUps;
    std::vector<std::string> m_errors;
};

} // namespace periphsim
