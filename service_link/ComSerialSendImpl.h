#pragma once
// The serial sender: owns the service link's port. On the packet layer's
// request it opens and sets up the port of the direct cable, or, in modem
// mode, that of the modem, which it first identifies as analog or ISDN,
// configures with the AT commands of the modem ini file and puts into
// answer mode; then it hands the port to the serial reader. Afterwards it
// writes the packet layer's data frames in order (queued) and its
// acknowledgements ahead of the data frames still waiting. At disconnection it hangs the modem up and
// closes the port.
//
//   waitingForOpen --evOpenPort / openCommPort--> portReady
//   portReady      --evSendFrame / writePacket--> portReady
//
// Its statechart runs on the framework's main thread with the packet layer;
// the frames themselves leave through the line writer's thread, one after
// the other, so a PC that withholds CTS or reads slowly holds no other
// object. The modem dialogue (before the writer starts and after it has
// stopped) blocks the main thread while it waits for the modem.
#include "ComLineWriter.h"
#include "ComSerialSend.h"

#include "plareactive.h"

#include "oxf/OMString.h"
#include "plat/serial.h"

#include <atomic>
#include <cstdint>
#include <string>

class OMThread;

class ComSerialSendImpl : public PLAReactive, public ComSerialSend {
public:
    enum class State { None = -1, WaitingForOpen = 0, PortReady = 1 };
    static constexpr unsigned kBaudRate = 115200;
    // Line waits of the modem dialogue (real time: they guard bytes on a wire).
    static constexpr unsigned kNameWaitMs = 1000;
    static constexpr unsigned kOkWaitMs = 2000;
    static constexpr unsigned kPollMs = 100;
    static constexpr unsigned kEscapeGuardMs = 1500;
    static constexpr int kResponseBufferSize = 500;
    // Deadline of a modem command's write.
    static constexpr unsigned kWriteTimeoutMs = 10000;

    // Runs on the framework's main thread unless a thread is given.
    explicit ComSerialSendImpl(OMThread* context = nullptr);
    ~ComSerialSendImpl() override;

    // ComSerialSend
    void openPort() override;
    void setConfiguration(AppSettings* settings) override;
    void send(ComSerialData* pData) override;
    void writeFrame(ComSerialData frame) override;
    int pendingFrames() const override { return m_pending->load(); }

    // Hangs a modem up first (modem mode), then closes the port. 0.
    virtual int prCloseCommPort();
    virtual void hangUpModem();

    bool classInvariant() const;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;
    int getActiveState() override { return static_cast<int>(m_state.load()); }
    State getState() const { return m_state.load(); }

    int getModemMode() const { return modemMode.load(); }
    void setModemMode(int flag) { modemMode.store(flag != 0 ? 1 : 0); }
    OMString getInitFilename() const { return m_initFilename; }
    void setInitFilename(OMString name) { m_initFilename = name; }
    OMString getConfigAfterHangup() const { return m_configAfterHangup; }
    void setConfigAfterHangup(OMString command) { m_configAfterHangup = command; }
    OMString getHangupModem() const { return m_hangupModem; }
    void setHangupModem(OMString command) { m_hangupModem = command; }
    int getWritesBlocked() const { return writesBlocked.load(); }
    void setWritesBlocked(int flag) { writesBlocked.store(flag != 0 ? 1 : 0); }
    std::wstring getCablePortName() const { return cablePortName; }
    void setCablePortName(std::wstring name) { cablePortName = std::move(name); }
    std::wstring getModemPortName() const { return modemPortName; }
    void setModemPortName(std::wstring name) { modemPortName = std::move(name); }
    // The open port, null when none.
    plat::SerialPort* getPortHandle() { return m_port.isOpen() ? &m_port : nullptr; }

private:
    bool openCommPort();
    bool initModem();
    bool prOpenAndSetUp(const std::wstring& portName);
    int waitForModemResponse(unsigned timeoutMs, const OMString& expected);
    bool waitForModemOk();
    static bool containsText(const uint8_t* pBuf, int count, const char* text);
    void writePacket(ComSerialData* pData, ComPendingMark mark);
    // Writes a command followed by CR LF; false when the write failed.
    bool prWriteCommand(const OMString& command);
    OMString prModemText(const char* section, const char* key);
    void prTakeHangupCommands(const char* section);

    void setState(State state) { m_state.store(state); }

    std::atomic<State> m_state{State::None};
    OMString m_initFilename;
    OMString m_iniDirectory;
    std::atomic<int> modemMode{0};
    OMString m_configAfterHangup;
    plat::SerialPort m_port;
    OMString m_hangupModem;
    std::atomic<int> writesBlocked{0};
    std::wstring cablePortName = L"COM4:";
    std::wstring modemPortName = L"COM7:";
    std::shared_ptr<std::atomic<int>> m_pending = std::make_shared<std::atomic<int>>(0);
    // Frames and acknowledgements leave through it while the port is open.
    ComLineWriter m_writer{m_port, writesBlocked};
};
