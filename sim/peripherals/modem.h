#pragma once
// The service link's modem on "COM7", analog or ISDN as the control socket
// sets it. In command mode it takes CR-ended AT command lines (LF is
// ignored), echoes what it receives until "ATE0", and answers in verbose
// form ("\r\nOK\r\n", "\r\nERROR\r\n"):
//   AT, ATE0/ATE1, ATZ, AT&F   OK (ATZ and AT&F also turn the echo back on)
//   ATI<n>                     its identity line, then OK (a silent modem
//                              answers nothing at all)
//   ATS0=<n>                   answers a call on the n-th ring (0: never)
//   ATH, ATH0                  hangs up, OK
//   any other AT command       recorded, OK
//   anything else              ERROR
// A call from the service PC ("call") rings; when answering is on, the modem
// reports "CONNECT 115200" and switches to data mode, in which bytes pass
// between the module and the PC side ("send" sends, "data" reads). "+++"
// after at least a second of silence returns to command mode with OK; the
// PC side's hang-up ("hangup") reports "NO CARRIER".
#include "device.h"

#include <chrono>
#include <functional>
#include <mutex>

namespace periphsim {

enum class ModemModel { Analog, Isdn, Silent };

struct ModemState {
    ModemModel model = ModemModel::Analog;
    bool echo = true;
    int autoAnswer = 0;
    bool connected = false;
    std::vector<std::string> commands; // every command line, in order
};

class Modem : public PtyDevice {
public:
    static constexpr const char* kAnalogIdentity = "LUMSIM V.90 56K ANALOG MODEM";
    static constexpr const char* kIsdnIdentity = "LUMSIM ISDN TA 64K";
    // Silence the escape needs before it (real time, as on the line).
    static constexpr std::chrono::milliseconds kGuardTime{1000};

    Modem() = default;
    ~Modem() override;

    std::string name() const override { return "modem"; }
    std::string portName() const override { return "COM7"; }
    std::vector<Command> commands() override;

    ModemState state() const;
    void setModel(ModemModel model);
    // The PC dials in; false (with why) when the modem does not answer.
    bool call(std::string* why);
    // The PC hangs up.
    bool remoteHangup(std::string* why);
    // Bytes from the PC side to the module, in data mode.
    bool sendData(const std::vector<uint8_t>& bytes, std::string* why);
    // The bytes the module sent in data mode since the last call of it.
    std::vector<uint8_t> takeData();
    // Also hands the module's data-mode bytes, as they come, to a listener
    // (the service PC behind the modem); none: only recorded. Once this
    // returns, the old listener is not called any more.
    using DataListener = std::function<void(const uint8_t* data, std::size_t size)>;
    void setDataListener(DataListener listener);

protected:
    void onBytes(const uint8_t* data, std::size_t size) override;
    void onClear() override;

private:
    void take(uint8_t b, std::vector<uint8_t>& out);
    void commandLine(const std::string& line, std::vector<uint8_t>& out);
    static void reply(std::vector<uint8_t>& out, const std::string& text);

    mutable std::mutex m_mutex;
    ModemState m_state;
    std::string m_line;
    std::vector<uint8_t> m_data;
    int m_plusCount = 0;
    std::chrono::steady_clock::time_point m_lastByte{};
    std::mutex m_listenerMutex; // held while the listener runs
    DataListener m_listener;
};

} // namespace periphsim
