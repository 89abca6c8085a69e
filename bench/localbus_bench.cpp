// Local-bus exchange: status reads of one slave over a pseudo-terminal, beside
// a raw round trip of the same bytes over a bare pseudo-terminal (the limit on
// this machine) and the computed wire time of the same frames at 115200 baud,
// 8N1 (the limit on the real board).
#include "lumbench.h"
#include "measure.h"
#include "pty_pair.h"

#include "board.h"
#include "frame_codec.h"

#include <atomic>
#include <thread>

namespace {

constexpr uint8_t kSlave = 0x14;
constexpr unsigned kBaud = 115200;

// The status read of one slave as it goes over the wire, and the board's
// reply, taken from the board simulator's protocol engine.
struct StatusFrames {
    boardsim::Bytes request;
    boardsim::Bytes reply;
};

const StatusFrames& statusFrames() {
    static const StatusFrames frames = [] {
        boardsim::BoardOptions options;
        options.pty = false;
        options.irqWire = nullptr;
        options.ticker = false;
        boardsim::Board board(options);
        board.inject(boardsim::encodeFrame(kSlave, 0x93, {}));
        // Service 1, group 0x01, one record: index 0, two bytes 00 00.
        const uint8_t info[] = {0x01, 0x01, 0x04, 0x00, 0x02, 0x00, 0x00};
        StatusFrames f;
        f.request = boardsim::encodeFrame(kSlave, 0x10, info);
        f.reply = board.inject(f.request);
        return f;
    }();
    return frames;
}

void BM_RawPtyRoundTrip(benchmark::State& state) {
    const StatusFrames& frames = statusFrames();
    if (frames.reply.empty()) {
        lumbench::fail(state, "the board simulator gave no reply to the status read");
        return;
    }
    lumbench::PtyPair pty;
    std::string error;
    if (!pty.open(&error)) {
        lumbench::fail(state, error);
        return;
    }
    // The board's side: read one request, write the reply in one write().
    std::atomic<bool> stop{false};
    std::thread board([&] {
        std::vector<uint8_t> buffer(frames.request.size());
        while (!stop.load()) {
            if (!lumbench::readExactly(pty.master(), buffer.data(), buffer.size(), 200)) {
                continue;
            }
            lumbench::writeAll(pty.master(), frames.reply.data(), frames.reply.size());
        }
    });

    std::vector<uint8_t> reply(frames.reply.size());
    int64_t exchanges = 0;
    bool ok = true;
    const lumbench::CpuTimes cpu0 = lumbench::processCpu();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!lumbench::writeAll(pty.slave(), frames.request.data(), frames.request.size()) ||
            !lumbench::readExactly(pty.slave(), reply.data(), reply.size(), 1000)) {
            ok = false;
            break;
        }
        ++exchanges;
    }
    const double seconds = lumbench::secondsSince(start);
    const double cpu = lumbench::processCpu().total() - cpu0.total();
    stop = true;
    board.join();
    if (!ok) {
        lumbench::fail(state, "raw round trip failed");
        return;
    }
    state.counters["exchanges_per_s"] = static_cast<double>(exchanges) / seconds;
    state.counters["us_per_exchange"] = seconds * 1e6 / static_cast<double>(exchanges);
    state.counters["cpu_us_per_exchange"] = cpu * 1e6 / static_cast<double>(exchanges);
}
BENCHMARK(BM_RawPtyRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Computed, not measured: the bytes of one exchange on the real line.
void BM_WireTime(benchmark::State& state) {
    const StatusFrames& frames = statusFrames();
    const std::size_t bytes = frames.request.size() + frames.reply.size();
    double seconds = 0;
    for (auto _ : state) {
        seconds = lumbench::wireSeconds(bytes, kBaud);
        benchmark::DoNotOptimize(seconds);
    }
    state.counters["request_bytes"] = static_cast<double>(frames.request.size());
    state.counters["reply_bytes"] = static_cast<double>(frames.reply.size());
    state.counters["us_per_exchange"] = seconds * 1e6;
    state.counters["exchanges_per_s"] = seconds > 0 ? 1.0 / seconds : 0;
}
BENCHMARK(BM_WireTime)->Iterations(1);

const bool g_figures = [] {
    lumbench::figure("status read frames: request bytes", "BM_WireTime", "request_bytes", "B");
    lumbench::figure("status read frames: reply bytes", "BM_WireTime", "reply_bytes", "B");
    lumbench::figure("wire 115200 8N1: time per exchange", "BM_WireTime", "us_per_exchange", "us");
    lumbench::figure("wire 115200 8N1: exchanges/s", "BM_WireTime", "exchanges_per_s", "1/s");
    lumbench::figure("raw pty round trip: exchanges/s", "BM_RawPtyRoundTrip", "exchanges_per_s", "1/s");
    lumbench::figure("raw pty round trip: time per exchange", "BM_RawPtyRoundTrip", "us_per_exchange", "us");
    lumbench::figure("raw pty round trip: process CPU per exchange", "BM_RawPtyRoundTrip",
                     "cpu_us_per_exchange", "us");
    lumbench::ratio("raw pty round trip / wire time", "BM_RawPtyRoundTrip", "us_per_exchange", "BM_WireTime",
                    "us_per_exchange");
    return true;
}();

} // namespace

LUMBENCH_MAIN("localbus")
