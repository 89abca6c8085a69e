#pragma once
// The service PC: the far end of the service link, on the direct cable
// ("COM4") or behind the modem, which it dials. It speaks the link's frames
// with stop-and-wait, as the instrument's packet layer does:
//   - every valid data frame from the instrument is acknowledged at once; one
//     that repeats the number of the last one is not taken again;
//   - its own data frames go out one at a time, the next after the
//     acknowledgement of the one in flight; that one is resent every
//     kResendMs without an acknowledgement (every frame received restarts
//     the wait), at once on an acknowledgement of another number or on a
//     resend request.
// It sends only while the line is up: on the cable while the instrument
// holds its port open (as its handshake lines would tell), behind the modem
// while the call is connected. When the line drops, what was not yet
// acknowledged is given up. Records received are kept for "replies".
#include "device.h"
#include "service_frame.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace periphsim {

class Modem;

struct ServicePcReply {
    uint64_t atMs; // the platform clock
    uint16_t sequence;
    Bytes payload;
};

struct ServicePcState {
    bool viaModem = false;
    bool lineUp = false;
    std::optional<uint16_t> inFlight; // number of the frame awaiting its acknowledgement
    std::size_t queued = 0;           // behind it
    unsigned sent = 0;                // first transmissions
    unsigned resent = 0;
    unsigned acks = 0;     // acknowledgements received
    unsigned received = 0; // data frames taken
    unsigned repeats = 0;  // data frames that repeated the last one
    unsigned bad = 0;      // frames that failed their checks
    unsigned dropped = 0;  // frames given up when the line dropped
};

class ServicePc : public PtyDevice {
public:
    static constexpr uint32_t kResendMs = 5000; // device time (LUMENO_TIME_SCALE)
    // How often the line's state is looked at.
    static constexpr std::chrono::milliseconds kLinePoll{20};

    // modem: the modem it dials through; none: cable only.
    explicit ServicePc(Modem* modem = nullptr);
    ~ServicePc() override;

    std::string name() const override { return "pc"; }
    std::string portName() const override { return "COM4"; }
    bool start(const std::string& runDir, std::string* error) override;
    void stop() override;
    std::vector<Command> commands() override;

    // Queues a command record; its frame's number, or none (with why).
    std::optional<uint16_t> sendCommand(int32_t id, const Bytes& data, std::string* why);
    // Dials the instrument through the modem and talks through it until the
    // call ends; false (with why) when the modem does not answer.
    bool dial(std::string* why);
    bool hangup(std::string* why);

    ServicePcState state() const;
    std::vector<ServicePcReply> replies() const;
    // Waits until pred holds on the state (checked on every change); false
    // after limit.
    bool waitFor(const std::function<bool(const ServicePcState&, const std::vector<ServicePcReply>&)>& pred,
                 std::chrono::milliseconds limit);

protected:
    void onBytes(const uint8_t* data, std::size_t size) override;
    void onClear() override;

private:
    struct Outgoing {
        uint16_t sequence;
        Bytes wire;
    };

    void fromModem(const uint8_t* data, std::size_t size);
    void take(bool viaModem, const uint8_t* data, std::size_t size);
    void handleFrame(const ReceivedFrame& f);
    bool write(const Bytes& wire);
    void transmitHead();
    void lineLoop();
    // Looks at the line in use; setLine acts on a change.
    void checkLine();
    void setLine(bool up);
    ServicePcState stateLocked() const;

    Modem* m_modem;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
    bool m_stopping = false;

    bool m_viaModem = false;
    bool m_lineUp = false;
    FrameDecoder m_decoder;
    uint32_t m_counter = 0; // numbers of its data frames, never reset
    std::deque<Outgoing> m_queue;
    bool m_inFlight = false;
    std::chrono::steady_clock::time_point m_resendAt{};
    bool m_firstFrame = true;
    uint16_t m_lastReceived = 0;
    std::vector<ServicePcReply> m_replies;
    ServicePcState m_counts;
};

} // namespace periphsim
