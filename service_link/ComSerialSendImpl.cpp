/*
 * Opens the serial port, directly for a cable or after a command dialogue with a modem, and passes
 * outgoing frames to a writer. Opening and data frames go through the event queue, so they are
 * handled one after the other on the dispatching thread; acknowledgements go straight to the
 * writer. The modem dialogue reads and writes the port itself, which is why writer and reader
 * start after it and the writer is stopped before the hang-up. The writesBlocked flag keeps frames
 * out while the modem is being hung up.
 */
#include "ComSerialSendImpl.h"

#include "ComEvents.h"
#include "ComSerialData.h"
#include "ComSerialReceive.h"

#include "LumLog.h"
#include "appsettings.h"
#include "cfgconfighandler.h"
#include "placontract.h"

#include "plat/text.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

void sleepRealMs(unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

ComSerialSendImpl::ComSerialSendImpl(OMThread* context) {
    if (context != nullptr) {
        setThread(context, 0);
    }
}

// The order matters: first no more events that could open the port or write to it, then the
// writer, and the port last, when it is no longer in use.
ComSerialSendImpl::~ComSerialSendImpl() {
    stopDispatching();
    m_writer.stop();
    m_port.close();
}

bool ComSerialSendImpl::classInvariant() const {
    const void* self = this;
    PLA_CHECK("Invariant", self != nullptr, "this != 0");
    return true;
}

// ---------------------------------------------------------------- interface

void ComSerialSendImpl::openPort() {
    PLA_INVARIANT(classInvariant());
    gen(new evOpenPort());
}

// Has to run before a port is opened in modem mode, because initModem looks up its commands under
// the names stored here. An empty file name is reported but still kept.
void ComSerialSendImpl::setConfiguration(AppSettings* settings) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_REQUIRE(settings != NULL)) {
        return;
    }
    m_initFilename = settings->getModemIniFileName();
    m_iniDirectory = settings->getIniFilePath();
    LUM_LOG_DEVINFO(0, L"Using config file '%S'", m_initFilename.getBuffer());
    PLA_CHECK("Require", !m_initFilename.isEmpty(), "m_initFilename != \"\"");
}

void ComSerialSendImpl::send(ComSerialData* pData) {
    PLA_INVARIANT(classInvariant());
    if (!PLA_CHECK("Require", pData != nullptr, "pData!=0")) {
        return;
    }
    // The pending mark is made at the hand-over, not when the event is dispatched, so a frame
    // still waiting in the event queue already counts in pendingFrames.
    gen(new evSendFrame(*pData, ComPendingMark(m_pending)));
}

// Bypasses the event queue and the statechart, so an acknowledgement does not wait behind queued
// data frames. An empty frame, or one that comes during the hang-up, is dropped without a log
// entry.
void ComSerialSendImpl::writeFrame(ComSerialData frame) {
    PLA_INVARIANT(classInvariant());
    if (frame.getLength() <= 0 || writesBlocked.load() != 0) {
        return;
    }
    if (!m_writer.writeAck(frame)) {
        LUM_LOG_ERROR(0, L"Failed to  write to COM port");
    }
}

// ---------------------------------------------------------------- the port

bool ComSerialSendImpl::prOpenAndSetUp(const std::wstring& portName) {
    if (!m_port.open(plat::narrow(portName))) {
        LUM_LOG_ERROR(0, L"Failed to open Comport");
        return false;
    }
    // Reads return at once with what has arrived and writes are bounded by
    // the port's own wait: nothing to set for the time-outs, nor for the
    // port state that the set-up below replaces. DSR flow (cable) has no
    // counterpart here; DTR handshake (cable) and DTR enabled (modem) both
    // mean DTR on, best effort.
    plat::LineSettings line;
    line.baudRate = kBaudRate;
    line.dataBits = 8;
    line.parity = plat::Parity::None;
    line.stopBits = 1;
    line.hardwareFlowControl = true; // CTS flow, RTS handshake
    line.dtr = plat::ModemLine::On;
    if (!m_port.configure(line)) {
        LUM_LOG_ERROR(0, L"Failed to SetCommState");
        return false;
    }
    return true;
}

bool ComSerialSendImpl::openCommPort() {
    PLA_INVARIANT(classInvariant());
    // Runs inside the dispatch of evOpenPort, so in modem mode the whole dialogue holds up the
    // events queued behind it.
    if (modemMode.load() != 0) {
        if (!initModem()) {
            return false;
        }
    } else if (!prOpenAndSetUp(cablePortName)) {
        return false;
    }
    // Writer and reader start only now that the port is set up and the modem dialogue is over;
    // otherwise frames would mix with AT commands and the reader could take the modem's answers.
    m_writer.start(kBaudRate);
    if (ComSerialReceive* reader = ComSerialReceive::instance()) {
        reader->startReading(&m_port);
    }
    return true;
}

int ComSerialSendImpl::prCloseCommPort() {
    PLA_INVARIANT(classInvariant());
    // The writer stops before the port closes. The hang-up needs the port still open, so it comes
    // between the two.
    m_writer.stop();
    if (modemMode.load() != 0 && m_port.isOpen()) {
        hangUpModem();
    }
    m_port.close();
    // hangUpModem leaves the flag set, also when it returns early; clearing it here lets frames
    // through again after the next opening.
    writesBlocked.store(0);
    return 0;
}

// ---------------------------------------------------------------- the modem

OMString ComSerialSendImpl::prModemText(const char* section, const char* key) {
    // Without a configuration handler the result is empty, which callers treat like a key that is
    // not in the file.
    CfgConfigHandler* config = CfgConfigHandler::instance();
    if (config == nullptr) {
        return OMString();
    }
    return m_iniDirectory.isEmpty() ? config->getString(section, key, m_initFilename)
                                    : config->getStringIn(m_iniDirectory, section, key, m_initFilename);
}

// Appends CR LF and counts a partial write as a failure: a three-letter command must report 5
// bytes written. An empty command still sends the line end.
bool ComSerialSendImpl::prWriteCommand(const OMString& command) {
    std::string bytes(command.getBuffer());
    bytes += "\r\n";
    const long written =
        m_port.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kWriteTimeoutMs);
    if (written < 0) {
        LUM_LOG_ERROR(0, L"Failed to  write to COM port");
        return false;
    }
    if (static_cast<std::size_t>(written) != bytes.size()) {
        LUM_LOG_ERROR(0, L"dwBytesToWrite!=dwBytesWritten when writing to COM port");
        return false;
    }
    return true;
}

// Read during the set-up but used by hangUpModem much later. A missing command is no failure here,
// since the hang-up skips an empty one.
void ComSerialSendImpl::prTakeHangupCommands(const char* section) {
    m_hangupModem = prModemText(section, "HangupModem");
    m_configAfterHangup = prModemText(section, "ConfigAfterHangup");
    if (m_hangupModem.isEmpty() || m_configAfterHangup.isEmpty()) {
        LUM_LOG_DEVINFO(0,
                        L"One or several AT hangup commands could not be found (or was empty)in modem.ini");
    }
}

bool ComSerialSendImpl::initModem() {
    PLA_INVARIANT(classInvariant());
    ComSerialReceive* reader = ComSerialReceive::instance();
    if (reader != nullptr) {
        // Must come before the dialogue: a running read loop would otherwise take the modem's
        // answers off the port.
        reader->setReadPaused(1);
    }
    if (!prOpenAndSetUp(modemPortName)) {
        return false;
    }

    // The echo goes off first because the answers are searched for plain text, and an echoed
    // command would land in the same buffer. This text is required; those read further down are
    // merely logged when missing.
    const OMString echoOff = prModemText("Initialization", "echoOffAT");
    if (echoOff.isEmpty()) {
        return false;
    }
    if (!prWriteCommand(echoOff) || !waitForModemOk()) {
        return false;
    }
    LUM_LOG_DEVINFO(0, L"Reading parameter 'AnalogModemName'");
    const OMString analogName = prModemText("Analog", "AnalogModemName");
    const OMString digitalName = prModemText("Digital", "DigitalModemName");
    const OMString reqAnalogName = prModemText("Analog", "ReqAnalogModemName");
    const OMString reqDigitalName = prModemText("Digital", "ReqDigitalModemName");
    const OMString answerAT = prModemText("Common", "AnswerAT");
    const OMString digitalConfig = prModemText("Digital", "DigitalATConfig");
    const OMString analogConfig = prModemText("Analog", "AnalogATConfig");
    // The set-up goes on even so. An empty modem name cannot match any answer, because
    // containsText refuses an empty text.
    if (analogName.isEmpty() || digitalName.isEmpty() || reqAnalogName.isEmpty() ||
        reqDigitalName.isEmpty() || answerAT.isEmpty()) {
        LUM_LOG_DEVINFO(0, L"One or several AT config command could not be found in modem.ini");
    }

    // The result of the write is not looked at; if the command did not get out, the wait that
    // follows shows it. The analog name is asked for first, and the digital one only after
    // silence.
    prWriteCommand(reqAnalogName);
    if (waitForModemResponse(kNameWaitMs, analogName) != 0) {
        LUM_LOG_DEVINFO(0, L"Found analog modem");
        prWriteCommand(analogConfig);
        if (!waitForModemOk()) {
            LUM_LOG_ERROR(0, L"Failed to Set analog modem settings");
            return false;
        }
        LUM_LOG_DEVINFO(0, L"analog modem configured");
        prTakeHangupCommands("Analog");
    } else {
        prWriteCommand(reqDigitalName);
        if (waitForModemResponse(kNameWaitMs, digitalName) == 0) {
            LUM_LOG_ERROR(0, L"Failed to found modem");
            return false;
        }
        LUM_LOG_DEVINFO(0, L"Found ISDN modem");
        prWriteCommand(digitalConfig);
        if (!waitForModemOk()) {
            LUM_LOG_ERROR(0, L"Failed to Set ISDN modem settings");
            return false;
        }
        LUM_LOG_DEVINFO(0, L"ISDN modem configured");
        prTakeHangupCommands("Digital");
    }

    prWriteCommand(answerAT);
    if (!waitForModemOk()) {
        LUM_LOG_ERROR(0, L"Failed to Set modem settings");
        return false;
    }
    // What the modem said last is no frame.
    uint8_t discard[256];
    // Empties the port without waiting, before the reader is let back on it.
    while (m_port.read(discard, sizeof discard, 0) > 0) {
    }
    if (reader != nullptr) {
        reader->setReadPaused(0);
    }
    return true;
}

// Searches by count, as the received bytes carry no terminating zero. In CR LF O K the O at index
// 2 moves j to 1 and the K at index 3 completes the match. An empty text is never found, so a
// missing ini entry does not pass for an answer.
bool ComSerialSendImpl::containsText(const uint8_t* pBuf, int count, const char* text) {
    const int m = static_cast<int>(std::strlen(text));
    if (m == 0) {
        return false;
    }
    int j = 0;
    for (int i = 0; i < count; ++i) {
        if (pBuf[i] == static_cast<uint8_t>(text[j])) {
            if (++j == m) {
                return true;
            }
        } else {
            j = 0; // the byte that broke the match is not compared again
        }
    }
    return false;
}

// Returns 1 when the expected text came, 0 on time-out, -1 when the buffer is full, -2 on a failed
// read and -3 on NO CARRIER. The expected text is looked for first, so it wins if both have
// arrived.
int ComSerialSendImpl::waitForModemResponse(unsigned timeoutMs, const OMString& expected) {
    int result = -1;
    std::vector<uint8_t> buffer(kResponseBufferSize);
    int count = 0;
    Steady::time_point clock = Steady::now();
    bool finished = false;
    while (!finished) {
        // Time-out does not leave the loop at once: one last read without waiting follows, and an
        // answer found in it still turns the result into 1.
        if (Steady::now() - clock > std::chrono::milliseconds(timeoutMs)) {
            finished = true;
            result = 0;
            LUM_LOG_ERROR(0, L"Failed to found expected modem response command on sent AT command");
        }
        if (count >= kResponseBufferSize) {
            LUM_LOG_ERROR(0, L"Failed to initialize modem");
            return -1;
        }
        // Waiting for the first byte stands in for the pause between polls.
        const long n = m_port.read(buffer.data() + count, static_cast<size_t>(kResponseBufferSize - count),
                                   finished ? 0 : kPollMs);
        if (n < 0) {
            LUM_LOG_ERROR(0, L"Failed to Read com");
            return -2;
        }
        if (n > 0) {
            // Each chunk restarts the clock, so the limit is on silence, not on the whole wait;
            // the buffer size bounds a modem that keeps talking.
            clock = Steady::now();
            count += static_cast<int>(n);
            // The search covers everything collected so far, so an answer split over two reads is
            // still found.
            if (containsText(buffer.data(), count, expected.getBuffer())) {
                result = 1;
                finished = true;
            } else if (containsText(buffer.data(), count, "NO CARRIER")) {
                result = -3;
                finished = true;
            }
        }
    }
    return result;
}

// Works like waitForModemResponse, with a fixed limit on silence and a plain yes or no. An answer
// such as ERROR is not recognised and lets the wait run out.
bool ComSerialSendImpl::waitForModemOk() {
    int result = 0;
    std::vector<uint8_t> buffer(kResponseBufferSize);
    int count = 0;
    Steady::time_point clock = Steady::now();
    bool finished = false;
    while (!finished) {
        if (Steady::now() - clock > std::chrono::milliseconds(kOkWaitMs)) {
            finished = true;
            result = 0;
            LUM_LOG_ERROR(0, L"Failed to get modem response (OK) on sent AT command");
        }
        if (count >= kResponseBufferSize) {
            LUM_LOG_ERROR(0, L"Failed to initialize modem");
            LUM_LOG_ERROR(0, L"Failed to initialize modem");
            return false;
        }
        const long n = m_port.read(buffer.data() + count, static_cast<size_t>(kResponseBufferSize - count),
                                   finished ? 0 : kPollMs);
        if (n < 0) {
            LUM_LOG_ERROR(0, L"Failed to Read com");
            return false;
        }
        if (n > 0) {
            clock = Steady::now();
            count += static_cast<int>(n);
            // NO CARRIER counts as success here, unlike in waitForModemResponse: during a hang-up
            // it tells that the line has dropped.
            if (containsText(buffer.data(), count, "OK") ||
                containsText(buffer.data(), count, "NO CARRIER")) {
                result = 1;
                finished = true;
            }
        }
    }
    return result != 0;
}

void ComSerialSendImpl::hangUpModem() {
    PLA_INVARIANT(classInvariant());
    // Set before the writer stops, so that writeFrame and writePacket turn away frames arriving
    // from now on.
    writesBlocked.store(1);
    m_writer.stop(); // the modem dialogue has the port to itself
    sleepRealMs(kEscapeGuardMs); // the escape needs silence on the line before it
    static const uint8_t kEscape[] = {'+', '+', '+'};
    // Written directly because prWriteCommand would add CR LF, which is not part of the escape. It
    // brings the modem from the data connection back to taking commands. The answer is awaited but
    // not judged; the hang-up command is tried in either case.
    m_port.write(kEscape, sizeof kEscape, kWriteTimeoutMs);
    (void)waitForModemOk();
    if (!m_hangupModem.isEmpty()) {
        prWriteCommand(m_hangupModem);
        if (!waitForModemOk()) {
            LUM_LOG_ERROR(0, L"Failed to disconnect");
            // Leaves out the configuration after the hang-up; prCloseCommPort closes the port all
            // the same.
            return;
        }
    } else {
        LUM_LOG_INFO(0, L"m_hangupModem empty");
    }
    if (!m_configAfterHangup.isEmpty()) {
        prWriteCommand(m_configAfterHangup);
        if (!waitForModemOk()) {
            LUM_LOG_ERROR(0, L"Failed to Set modem settings ATS0");
            return;
        }
    } else {
        LUM_LOG_INFO(0, L"m_configAfterHangup empty");
    }
    LUM_LOG_INFO(0, L"Modem Disconnected");
}

// ---------------------------------------------------------------- writing

void ComSerialSendImpl::writePacket(ComSerialData* pData, ComPendingMark mark) {
    // A frame dropped here takes its mark along: the mark was passed by value and ends with this
    // call, so the frame no longer counts as pending.
    if (pData == nullptr || pData->getLength() <= 0 || writesBlocked.load() != 0) {
        return;
    }
    // Written on the writer's thread; the mark goes with the frame.
    if (!m_writer.writeData(*pData, std::move(mark))) {
        LUM_LOG_ERROR(0, L"Failed to  write to COM port");
    }
}

// ---------------------------------------------------------------- statechart

void ComSerialSendImpl::enterDefaultState() {
    setState(State::WaitingForOpen);
}

int ComSerialSendImpl::dispatchEvent(OMEventId /*id*/) {
    PLA_INVARIANT(classInvariant());
    switch (m_state.load()) {
    case State::WaitingForOpen:
        // evOpenPort is taken in this state alone. A data frame that comes before it is not
        // handled and returns 0.
        if (isEvent(evOpenPort::classId)) {
            (void)openCommPort(); // failures are logged; the reader is then never started
            // Entered even when opening failed, so later data frames are still consumed and go to
            // writePacket.
            setState(State::PortReady);
            return 1;
        }
        break;
    case State::PortReady:
        if (isEvent(evSendFrame::classId)) {
            auto* event = currentEventAs<evSendFrame>();
            // The event keeps the frame and lends it for the call; only the mark is moved out.
            writePacket(event->frame.get(), std::move(event->mark));
            return 1;
        }
        break;
    case State::None:
        break;
    }
    return 0;
}
