/*
 * Runs the benchmarks of one program and turns their counters into summary rows. Rows and finish
 * hooks are registered first, rows possibly before main(); runMain() then strips its own flags,
 * runs the benchmarks through a reporter that stores counters by function name, calls the hooks
 * and resolves each row against the stored values. A row without a value is skipped, while a
 * benchmark that ended in an error makes the exit code non-zero. The state is global and unlocked,
 * so registration is meant for one thread.
 */
#include "lumbench.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace lumbench {

namespace {

Options g_options;
bool g_failed = false;

struct Row {
    std::string label;
    std::string functionA;
    std::string counterA;
    std::string functionB; // empty: a plain figure
    std::string counterB;
    std::string unit;
};

// Held in a function so that the list is constructed on first use; a namespace-scope vector might
// not exist yet when another file's static initialiser registers something. The same holds for
// rows().
std::vector<void (*)()>& finishHooks() {
    static std::vector<void (*)()> hooks;
    return hooks;
}

std::vector<Row>& rows() {
    static std::vector<Row> list;
    return list;
}

// Keeps the counters of every run while the console shows them as usual.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                g_failed = true;
                continue;
            }
            // The key is the bare function name, without suffixes such as the one for real time,
            // so figures can name the function alone. Several runs of one function share the entry
            // and the last value wins.
            auto& counters = m_counters[run.run_name.function_name];
            for (const auto& [name, counter] : run.counters) {
                counters[name] = counter.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::optional<double> value(const std::string& function, const std::string& counter) const {
        auto f = m_counters.find(function);
        if (f == m_counters.end()) {
            return std::nullopt;
        }
        auto c = f->second.find(counter);
        if (c == f->second.end()) {
            return std::nullopt;
        }
        return c->second;
    }

private:
    std::map<std::string, std::map<std::string, double>> m_counters;
};

std::string formatValue(double v) {
    char text[64];
    const double magnitude = std::fabs(v);
    // Whole numbers are caught first so that 26 prints as "26" and not "26.0". Otherwise 2256.9
    // gives "2257", 42.26 gives "42.3" and 0.12345 gives "0.123".
    if (magnitude >= 1000 || v == std::floor(v)) {
        std::snprintf(text, sizeof text, "%.0f", v);
    } else if (magnitude >= 10) {
        std::snprintf(text, sizeof text, "%.1f", v);
    } else {
        std::snprintf(text, sizeof text, "%.3g", v);
    }
    return text;
}

bool takeFlag(const char* arg) {
    if (std::strcmp(arg, "--lum_smoke") == 0) {
        g_options.smoke = true;
        return true;
    }
    static const char table[] = "--lum_table=";
    // The array size counts the terminating zero, so one is subtracted to compare only the prefix
    // and to find where the path begins.
    if (std::strncmp(arg, table, sizeof table - 1) == 0) {
        g_options.tablePath = arg + sizeof table - 1;
        return true;
    }
    return false;
}

} // namespace

const Options& options() {
    return g_options;
}

void figure(const std::string& label, const std::string& function, const std::string& counter,
            const std::string& unit) {
    rows().push_back({label, function, counter, {}, {}, unit});
}

void ratio(const std::string& label, const std::string& functionA, const std::string& counterA,
           const std::string& functionB, const std::string& counterB) {
    rows().push_back({label, functionA, counterA, functionB, counterB, "ratio"});
}

void atFinish(void (*hook)()) {
    finishHooks().push_back(hook);
}

void fail(benchmark::State& state, const std::string& message) {
    // This does not leave the benchmark function; the caller still has to return or break out of
    // its loop.
    state.SkipWithError(message.c_str());
}

int runMain(const char* program, int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // Own flags are removed here because Google Benchmark would report them as unrecognized
        // below. The program name is always kept.
        if (i == 0 || !takeFlag(argv[i])) {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) {
        return 2;
    }

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Hooks run in order of registration, also after failed benchmarks.
    for (auto hook : finishHooks()) {
        hook();
    }

    std::vector<std::string> lines;
    for (const Row& row : rows()) {
        std::optional<double> a = reporter.value(row.functionA, row.counterA);
        if (!a) {
            continue;
        }
        double v = *a;
        if (!row.functionB.empty()) {
            std::optional<double> b = reporter.value(row.functionB, row.counterB);
            // A missing or zero divisor drops the row, so no infinite ratio reaches the table.
            if (!b || *b == 0) {
                continue;
            }
            v /= *b;
        }
        lines.push_back(std::string(program) + "\t" + row.label + "\t" + formatValue(v) + "\t" + row.unit);
    }

    if (!g_options.tablePath.empty()) {
        // Append mode lets several programs add their rows to one table.
        std::FILE* out = std::fopen(g_options.tablePath.c_str(), "a");
        if (out == nullptr) {
            std::perror(g_options.tablePath.c_str());
            return 1;
        }
        for (const std::string& line : lines) {
            std::fprintf(out, "%s\n", line.c_str());
        }
        std::fclose(out);
    } else if (!lines.empty()) {
        std::printf("\n");
        for (const std::string& line : lines) {
            std::printf("%s\n", line.c_str());
        }
    }
    return g_failed ? 1 : 0;
}

} // namespace lumbench
