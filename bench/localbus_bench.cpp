// Local-bus exchange: reads of a stepper motor's state through the driver
// (CVelmar / CLocalBus) from the board simulator over a pseudo-terminal,
// beside a raw round trip of the same bytes over a bare pseudo-terminal (the
// limit on this machine) and the computed wire time of the same frames at
// 115200 baud, 8N1 (the limit on the real board).
#include "lumbench.h"
#include "measure.h"
#include "plat/env.h"
#include "pty_pair.h"

#include "CLocalBus.h"
#include "CVelmar.h"
#include "board.h"

#include "plat/clock.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

constexpr unsigned kBaud = 115200;
constexpr unsigned char kMotor = 0;

// An empty error is what ready() takes as success, so each failed start-up step has to leave text
// in it. The motors pointer is not owned here: releaseBus() gives the drivers back through
// CVelmar, while the board is destroyed with its unique_ptr.
struct Bus {
    std::unique_ptr<boardsim::Board> board;
    CStepperMotorDriver* motors = nullptr;
    std::string error;
    // The last exchange as the board saw it on the wire.
    boardsim::Bytes request;
    boardsim::Bytes reply;
};

Bus& bus();

// Deletes the drivers before stopping the board, so no driver outlives the simulator it talks to.
// Clearing the pointer makes a second call skip the deletion. Both checks are needed because a
// failed start-up can leave motors null while the board exists.
void releaseBus() {
    if (bus().motors != nullptr) {
        CVelmar::DeleteAllDrivers();
        bus().motors = nullptr;
    }
    if (bus().board) {
        bus().board->stop();
    }
}

// The board and the driver, started once for the process; one state read
// records the frames that the other benchmarks use.
Bus& bus() {
    // The static is initialised once, on the first call, and a failed result is kept as well:
    // later benchmarks report the same error instead of trying to start again.
    static Bus b = [] {
        Bus made;
        made.board = std::make_unique<boardsim::Board>();
        if (!made.board->start(&made.error)) {
            return made;
        }
        // The environment has to be in place before the driver is requested below, so that the
        // port name leads to the simulator's pseudo-terminal.
        plat::setEnv("LUMENO_COM6", made.board->ptyPath().c_str(), 1);
        plat::unsetEnv("LUMENO_IRQ_SOCKET");
        // Shortens the slaves' start-up pause; serial time-outs stay real.
        plat::setTimeScaleForTest(10);
        made.motors = CVelmar::GetStepperMotorDriver();
        // The scale is set back before the null check and the first read, so neither a failed
        // start nor the measured exchanges run with the shortened times.
        plat::setTimeScaleForTest(0);
        if (made.motors == nullptr) {
            made.error = "the local-bus driver did not start";
            return made;
        }
        unsigned char state = 0;
        if (made.motors->GetSMState(kMotor, &state) != MCU_OK) {
            made.error = "the state read failed";
            return made;
        }
        // Sorts the two records by direction instead of relying on their order. If both came from
        // the same side, the second would overwrite the first and the other field would stay
        // empty, which the check below turns into an error.
        for (const boardsim::FrameRecord& f : made.board->frames(2)) {
            (f.fromDriver ? made.request : made.reply) = f.bytes;
        }
        if (made.request.empty() || made.reply.empty()) {
            made.error = "the board recorded no exchange";
        }
        return made;
    }();
    // A second static registers the hook once, however often bus() is called. When releaseBus()
    // itself calls bus() from the hook loop in runMain(), nothing is added to the list being
    // iterated.
    static const bool hooked = [] {
        lumbench::atFinish(&releaseBus);
        return true;
    }();
    (void)hooked;
    return b;
}

// The first call pays for the whole start-up, so benchmarks call it before they take any start
// time. On false the run is already marked as failed and the caller just returns.
bool ready(benchmark::State& state) {
    if (!bus().error.empty()) {
        lumbench::fail(state, bus().error);
        return false;
    }
    return true;
}

void BM_LocalBusStateRead(benchmark::State& state) {
    if (!ready(state)) {
        return;
    }
    CStepperMotorDriver* motors = bus().motors;
    unsigned char value = 0;
    int64_t exchanges = 0;
    bool ok = true;
    // Two CPU clocks are read because they cover different work: the process clock includes all
    // threads, the simulator's too, while the thread clock covers only this caller of the driver.
    const lumbench::CpuTimes cpu0 = lumbench::processCpu();
    const double thread0 = lumbench::threadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Leaving the loop early is acceptable to Google Benchmark only because fail() below marks
        // the run as an error. The counters are then never set, so no figure comes from a partial
        // run.
        if (motors->GetSMState(kMotor, &value) != MCU_OK) {
            ok = false;
            break;
        }
        ++exchanges;
    }
    const double seconds = lumbench::secondsSince(start);
    const double cpu = lumbench::processCpu().total() - cpu0.total();
    const double callerCpu = lumbench::threadCpuSeconds() - thread0;
    if (!ok) {
        lumbench::fail(state, "a state read failed");
        return;
    }
    // Totals are divided by the exchanges counted in the loop. For example, 2000 exchanges in 0.5
    // s give 4000 per second and 250 us each; 0.1 s of process CPU over them gives 50 us each.
    const double n = static_cast<double>(exchanges);
    state.counters["exchanges_per_s"] = n / seconds;
    state.counters["us_per_exchange"] = seconds * 1e6 / n;
    state.counters["cpu_us_per_exchange"] = cpu * 1e6 / n;
    state.counters["caller_cpu_us_per_exchange"] = callerCpu * 1e6 / n;
}
// Real time decides how many iterations are run, since the caller spends much of an exchange
// waiting and its CPU time would understate the duration.
BENCHMARK(BM_LocalBusStateRead)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RawPtyRoundTrip(benchmark::State& state) {
    // The driver is not used here, but the recorded request and reply are, so the bus must have
    // started and completed its one read.
    if (!ready(state)) {
        return;
    }
    const boardsim::Bytes& request = bus().request;
    const boardsim::Bytes& replyBytes = bus().reply;
    lumbench::PtyPair pty;
    std::string error;
    if (!pty.open(&error)) {
        lumbench::fail(state, error);
        return;
    }
    // The board's side: read one request, write the reply in one write().
    std::atomic<bool> stop{false};
    // The 50 ms limit lets the thread look at stop again when no request arrives; with an endless
    // wait the join below could hang. It captures locals by reference and so must be joined before
    // this function returns.
    std::thread board([&] {
        std::vector<uint8_t> buffer(request.size());
        while (!stop.load()) {
            if (lumbench::readExactly(pty.master(), buffer.data(), buffer.size(), 50)) {
                lumbench::writeAll(pty.master(), replyBytes.data(), replyBytes.size());
            }
        }
    });

    std::vector<uint8_t> reply(replyBytes.size());
    int64_t exchanges = 0;
    bool ok = true;
    const lumbench::CpuTimes cpu0 = lumbench::processCpu();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The 1000 ms limit turns a lost reply into a failed run instead of a hang.
        if (!lumbench::writeAll(pty.slave(), request.data(), request.size()) ||
            !lumbench::readExactly(pty.slave(), reply.data(), reply.size(), 1000)) {
            ok = false;
            break;
        }
        ++exchanges;
    }
    // Time and CPU are taken before the join, which may have to sit out the peer's 50 ms wait and
    // would be charged to the exchanges.
    const double seconds = lumbench::secondsSince(start);
    const double cpu = lumbench::processCpu().total() - cpu0.total();
    stop = true;
    board.join();
    // Checked only after the join, because destroying a std::thread that is still joinable
    // terminates the program.
    if (!ok) {
        lumbench::fail(state, "raw round trip failed");
        return;
    }
    const double n = static_cast<double>(exchanges);
    state.counters["exchanges_per_s"] = n / seconds;
    state.counters["us_per_exchange"] = seconds * 1e6 / n;
    state.counters["cpu_us_per_exchange"] = cpu * 1e6 / n;
}
BENCHMARK(BM_RawPtyRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Computed, not measured: the bytes of one exchange on the real line.
void BM_WireTime(benchmark::State& state) {
    if (!ready(state)) {
        return;
    }
    // With 13 bytes each way, 26 bytes cost 260 bit times: 260 / 115200 s is about 2257 us, or
    // some 443 exchanges per second.
    const std::size_t bytes = bus().request.size() + bus().reply.size();
    double seconds = 0;
    for (auto _ : state) {
        seconds = lumbench::wireSeconds(bytes, kBaud);
        benchmark::DoNotOptimize(seconds);
    }
    state.counters["request_bytes"] = static_cast<double>(bus().request.size());
    state.counters["reply_bytes"] = static_cast<double>(bus().reply.size());
    state.counters["us_per_exchange"] = seconds * 1e6;
    state.counters["exchanges_per_s"] = seconds > 0 ? 1.0 / seconds : 0;
}
// One iteration is enough, as the result depends only on the frame sizes and the baud rate.
BENCHMARK(BM_WireTime)->Iterations(1);

// Runs during static initialisation, so the rows exist before main() starts, and they are printed
// in this order. The names must match the benchmark functions and counter keys exactly: a row
// whose counter is not found is left out without an error.
const bool g_figures = [] {
    lumbench::figure("motor state read: request bytes", "BM_WireTime", "request_bytes", "B");
    lumbench::figure("motor state read: reply bytes", "BM_WireTime", "reply_bytes", "B");
    lumbench::figure("local bus: exchanges/s", "BM_LocalBusStateRead", "exchanges_per_s", "1/s");
    lumbench::figure("local bus: time per exchange", "BM_LocalBusStateRead", "us_per_exchange", "us");
    lumbench::figure("local bus: caller CPU per exchange", "BM_LocalBusStateRead",
                     "caller_cpu_us_per_exchange", "us");
    lumbench::figure("local bus: process CPU per exchange (with simulator)", "BM_LocalBusStateRead",
                     "cpu_us_per_exchange", "us");
    lumbench::figure("raw pty round trip: exchanges/s", "BM_RawPtyRoundTrip", "exchanges_per_s", "1/s");
    lumbench::figure("raw pty round trip: time per exchange", "BM_RawPtyRoundTrip", "us_per_exchange", "us");
    lumbench::figure("raw pty round trip: process CPU per exchange", "BM_RawPtyRoundTrip",
                     "cpu_us_per_exchange", "us");
    lumbench::figure("wire 115200 8N1: time per exchange", "BM_WireTime", "us_per_exchange", "us");
    lumbench::figure("wire 115200 8N1: exchanges/s", "BM_WireTime", "exchanges_per_s", "1/s");
    lumbench::ratio("exchange time local bus / raw pty", "BM_LocalBusStateRead", "us_per_exchange",
                    "BM_RawPtyRoundTrip", "us_per_exchange");
    lumbench::ratio("exchange time local bus / wire", "BM_LocalBusStateRead", "us_per_exchange",
                    "BM_WireTime", "us_per_exchange");
    lumbench::ratio("process CPU per exchange local bus / raw pty", "BM_LocalBusStateRead",
                    "cpu_us_per_exchange", "BM_RawPtyRoundTrip", "cpu_us_per_exchange");
    lumbench::ratio("exchange time raw pty / wire", "BM_RawPtyRoundTrip", "us_per_exchange", "BM_WireTime",
                    "us_per_exchange");
    return true;
}();

} // namespace

LUMBENCH_MAIN("localbus")
