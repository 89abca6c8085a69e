#pragma once
// The runner every benchmark program shares. Besides Google Benchmark's own
// flags it takes:
//   --lum_smoke         tiny counts and short durations (the test suite runs
//                       each program once this way, judging no time)
//   --lum_table=FILE    append the program's figures to FILE as tab-separated
//                       rows (program, figure, value, unit) instead of
//                       printing them
// A program declares its figures (counters of its benchmark runs) and ratios
// between them; after the run they become the rows of the summary table.
#include <benchmark/benchmark.h>

#include <string>

namespace lumbench {

struct Options {
    bool smoke = false;
    std::string tablePath;
};

const Options& options();

// The full value, or the smoke value under --lum_smoke.
template <class T>
T pick(T full, T smoke) {
    return options().smoke ? smoke : full;
}

// A row: the counter `counter` of the run of benchmark function `function`.
void figure(const std::string& label, const std::string& function, const std::string& counter,
            const std::string& unit);
// A row: counter a of function a divided by counter b of function b.
void ratio(const std::string& label, const std::string& functionA, const std::string& counterA,
           const std::string& functionB, const std::string& counterB);

// Parses the flags, runs the benchmarks and emits the figures. The program's
// name in the table is `program`.
int runMain(const char* program, int argc, char** argv);

// Runs once after all benchmarks (to release what they kept for the process).
void atFinish(void (*hook)());

// Ends the benchmark with an error (the program then exits non-zero).
void fail(benchmark::State& state, const std::string& message);

} // namespace lumbench

#define LUMBENCH_MAIN(program)                                                                               \
    int main(int argc, char** argv) {                                                                        \
        return lumbench::runMain(program, argc, argv);                                                       \
    }
