#pragma once
// The controller-board simulator as one object: the model and the protocol
// engine behind a pseudo-terminal, the interrupt line (in-process wire and/or
// the Unix socket) and the control calls. Tests construct it in-process;
// the board-sim program wraps it.
#include "board_model.h"
#include "line_faults.h"
#include "protocol_engine.h"
#include "scanner.h"

#include "plat/irq_line.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace boardsim {

class IrqServer;
class ControlServer;

// Real time times the platform's time scale, continuous when the scale
// changes. Thread-safe.
class ScaledClock {
public:
    ScaledClock();
    uint64_t nowMs();

private:
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_lastReal;
    unsigned m_lastScale;
    double m_simUs = 0;
};

struct BoardOptions {
    BoardConfig config = BoardConfig::standard();
    // In-process interrupt line the board drives (the driver's openIrqLine()
    // uses plat::defaultIrqWire() when LUMENO_IRQ_SOCKET is unset); null: none.
    plat::IrqWire* irqWire = &plat::defaultIrqWire();
    std::string irqSocketPath;     // serve the interrupt socket when set
    std::string controlSocketPath; // serve the control socket when set
    bool pty = true;               // own a pseudo-terminal
    bool scanner = true;           // with pty: one more for the barcode scanner
    ScannerConfig scannerConfig = ScannerConfig::standard();
    // Simulated time in ms. Default: real time times the platform's time
    // scale (LUMENO_TIME_SCALE, plat::setTimeScaleForTest), unaffected by the
    // tick-count test offset.
    std::function<uint64_t()> clock;
    bool ticker = true; // advance the model on its own thread
};

struct MotorSnapshot {
    uint32_t counter;
    int64_t x;
    uint8_t state;
    uint8_t refSetup;
    uint32_t refPosition;
    bool moving;
    bool sensor; // home sensor active (logical), false without one
};

class Board {
public:
    explicit Board(BoardOptions options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Opens the pseudo-terminal and sockets and starts the threads.
    bool start(std::string* error = nullptr);
    void stop();

    // The slave side of the pseudo-terminal (for LUMENO_COM6).
    std::string ptyPath() const { return m_ptyPath; }
    std::string irqSocketPath() const { return m_options.irqSocketPath; }
    std::string controlSocketPath() const { return m_options.controlSocketPath; }

    // The scanner's pseudo-terminal (for LUMENO_COM<scannerPort()>).
    std::string scannerPtyPath() const { return m_scanPtyPath; }
    unsigned scannerPort() const { return m_options.scannerConfig.port; }

    // Feeds bytes as if they came over the line and returns what the board
    // wrote back (delays and gaps are not waited for). For tests without pty.
    Bytes inject(const Bytes& wire);

    // Advances a manual clock's model (ticker off) to the clock's now.
    void advance();

    // ---- control (the same calls the control socket offers) ----
    // One line of the control language; the reply lines end with "OK" or
    // "ERR <reason>".
    std::string control(const std::string& line);

    void setDigitalInput(unsigned i, bool active);
    void releaseDigitalInput(unsigned i);
    void setAnalogInput(unsigned i, uint16_t value);
    MotorSnapshot motor(unsigned m);
    uint32_t encoder(unsigned e);
    std::vector<OutputEvent> analogOutputHistory(unsigned i);
    std::vector<OutputEvent> digitalOutputHistory(unsigned i);
    uint16_t analogOutput(unsigned i);
    bool digitalOutputActive(unsigned i);
    bool digitalInputActive(unsigned i);
    void injectWireFault(uint8_t slave, WireFault fault, unsigned frames, unsigned arg = 0);
    void pushStatus(uint8_t slave, uint16_t word);
    // Raises the line with nothing pending, until the next status read.
    void spuriousInterrupt();
    void setMotorFaults(unsigned motor, const MotorFaults& faults);
    void setOdTable(unsigned position, OdTableEntry entry);
    void setOdDeviationOnce(unsigned deviation);
    void setOdNoCompletionOnce();
    std::vector<Hazard> hazards();
    void clearHazards();
    Counters counters();
    std::vector<FrameRecord> frames(std::size_t last);
    std::size_t pendingStatus(uint8_t slave);
    bool lineAsserted();
    // Line-fault mode of the replies on the pseudo-terminal (not of inject()).
    void setLineFaults(const LineFaultSettings& settings) { m_lineFaults.configure(settings); }
    LineFaultCounters lineFaultCounters() const { return m_lineFaults.counters(); }

    // ---- the barcode scanner ----
    // Without a scanner pseudo-terminal: feeds bytes as if the reader sent
    // them and returns what the scanner has sent since the last call.
    Bytes scannerInject(const Bytes& bytes);
    void setScannerLabel(unsigned item, ScannerLabel label);
    ScannerLabel scannerLabel(unsigned item);
    void scannerNoRead(unsigned readings);
    void scannerLateRead(uint64_t delayMs, unsigned codes);
    void scannerGarble(unsigned codes);
    void scannerClearFaults();
    ScannerStatus scannerStatus();
    std::vector<ScannerLogEntry> scannerLog(std::size_t last);
    int scannerItem(); // the item under the beam now, -1 none

    // Locked access to the whole model, for what the calls above lack.
    template <class F>
    auto withModel(F&& f) {
        std::lock_guard lock(m_mutex);
        m_model.advance(clockNow());
        struct Publish {
            Board* b;
            ~Publish() { b->publishLocked(); }
        } publish{this};
        return f(m_model);
    }

private:
    uint64_t clockNow() const;
    void publishLocked();
    void readMaster(int master, const std::function<void(std::span<const uint8_t>)>& take);
    void readerLoop();
    void tickerLoop();
    void writeOut(const Outgoing& out);
    void serviceScannerLocked();
    void scannerLoop();
    // Feeds what waits on the scanner's line to it: bytes taken, -1 on a failed read.
    long drainScannerLocked();
    std::string scannerControl(const std::vector<std::string>& words);

    BoardOptions m_options;
    mutable ScaledClock m_scaledClock;
    mutable std::mutex m_mutex;
    BoardModel m_model;
    ProtocolEngine m_engine;
    FrameHunter m_hunter;
    std::vector<Outgoing> m_pendingOut;
    std::mutex m_writeMutex; // one reply's bytes at a time on the line
    LineFaults m_lineFaults;
    bool m_published = false;
    bool m_spurious = false;
    uint64_t m_spuriousMark = 0; // status reads when it was raised

    int m_master = -1;
    int m_slave = -1;
    int m_wakePipe[2] = {-1, -1};
    std::string m_ptyPath;
    Scanner m_scanner;
    Bytes m_scanOut; // sent by the scanner, not yet on the line
    int m_scanMaster = -1;
    int m_scanSlave = -1;
    std::string m_scanPtyPath;
    std::thread m_scanReader;
    std::unique_ptr<IrqServer> m_irqServer;
    std::unique_ptr<ControlServer> m_controlServer;
    std::thread m_reader;
    std::thread m_ticker;
    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    bool m_stopping = false;
    bool m_started = false;
};

} // namespace boardsim
