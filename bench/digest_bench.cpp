// Throughput of our digests beside libcrypto's, on the same buffers in the
// same run: each digest is one whole call sequence as a caller makes it
// (init, one update, finish) against EVP_Digest. After the usual report a
// table gives bytes per second and the ratio ours / OpenSSL per size.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/oracle.h"

namespace {

#if defined(__clang__)
constexpr const char* kCompiler = "clang++ " __clang_version__;
#elif defined(__GNUC__)
constexpr const char* kCompiler = "g++ " __VERSION__;
#else
constexpr const char* kCompiler = "unknown";
#endif

constexpr std::size_t kSizes[] = {64, 1024, 64 * 1024, 1024 * 1024, 16 * 1024 * 1024};

// One buffer for every benchmark, the tests' message bytes: each size
// hashes its prefix.
const std::uint8_t* shared_buffer() {
    static const std::vector<std::uint8_t> buffer = testing_support::message(16 * 1024 * 1024);
    return buffer.data();
}

// Ours as a caller makes a digest of one buffer, and libcrypto's.
template <class D>
void ours(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
    D::whole(p, n, out);
}

template <class D>
void openssl(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
    testing_support::evp_digest_into(D::evp(), p, n, out);
}

using DigestFn = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*);

void run_digest(benchmark::State& state, DigestFn digest) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::uint8_t* data = shared_buffer();
    std::uint8_t out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is the idiom
        digest(data, n, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}

// Collects bytes per second by (digest, implementation, size) and prints the
// ratio table once all runs are in. With --benchmark_repetitions the console
// shows each benchmark's aggregates and, as its "_best" row, the fastest
// repetition whole: its time, iterations and rate together (a statistic
// would take each column's own extreme, the slowest time beside the fastest
// rate). The table takes that repetition too: on a shared machine the noise
// comes in bursts that only ever slow a run down, so the fastest repetition
// is the least disturbed one (the median can land inside a burst). The JSON
// file (--benchmark_out) gets every repetition.
// Google Benchmark 1.8 replaced Run::error_occurred by Run::skipped, an enum
// that is 0 for a run that went through, and took --benchmark_min_time with
// a unit from then on. A template, so that the test is made on the library's
// type without naming a member it may lack.
// clang-format 14 and 19 lay a requires-expression out differently.
// clang-format off
template <class R = benchmark::BenchmarkReporter::Run>
constexpr bool kMinTimeTakesAUnit = requires(const R& run) { run.skipped; };
// clang-format on

class RatioReporter : public benchmark::ConsoleReporter {
    // A template, so that the branch for the other version is never compiled.
    template <class R>
    static bool failed(const R& run) {
        if constexpr (kMinTimeTakesAUnit<R>) {
            return run.skipped != 0;
        } else {
            return run.error_occurred;
        }
    }

public:
    // Called with a benchmark's repetitions, then again with its aggregates.
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            const bool repetition = run.run_type == Run::RT_Iteration && run.repetitions > 1;
            if (failed(run) || !repetition) {
                shown.push_back(run);
                if (!failed(run) && run.run_type == Run::RT_Iteration) record(run);
            } else if (!best_ || run.GetAdjustedRealTime() < best_->GetAdjustedRealTime()) {
                best_ = run;
            }
        }
        const bool aggregates = !runs.empty() && runs.front().run_type == Run::RT_Aggregate;
        if (aggregates && best_) {
            // The fastest repetition, last among the aggregates. Taken out of
            // best_ at once: record() is a member function and could reset it.
            Run best = std::move(*best_);
            best_.reset();
            best.run_type = Run::RT_Aggregate;
            best.aggregate_name = "best";
            best.aggregate_unit = benchmark::kTime;
            best.repetition_index = Run::no_repetition_index;
            record(best);
            shown.push_back(best);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n| digest | size | ours MB/s | OpenSSL MB/s | ours / OpenSSL |\n");
        std::printf("|---|---:|---:|---:|---:|\n");
        for (const auto& [key, cell] : table_) {
            std::printf("| %s | %s | %.0f | %.0f | %.2f |\n", key.first.c_str(), size_name(key.second).c_str(),
                        cell.ours / 1e6, cell.openssl / 1e6, cell.openssl > 0 ? cell.ours / cell.openssl : 0.0);
        }
    }

private:
    // Functions are named DIGEST/IMPL; the argument is the size.
    void record(const Run& run) {
        const std::string& name = run.run_name.function_name;
        const std::size_t slash = name.find('/');
        const auto it = run.counters.find("bytes_per_second");
        if (slash == std::string::npos || run.run_name.args.empty() || it == run.counters.end()) return;
        Cell& cell = table_[{name.substr(0, slash), std::stoul(run.run_name.args)}];
        (name.substr(slash + 1) == "ours" ? cell.ours : cell.openssl) = it->second.value;
    }

    struct Cell {
        double ours = 0;
        double openssl = 0;
    };

    static std::string size_name(std::size_t n) {
        if (n >= 1024 * 1024) return std::to_string(n / (1024 * 1024)) + " MiB";
        if (n >= 1024) return std::to_string(n / 1024) + " KiB";
        return std::to_string(n) + " B";
    }

    std::map<std::pair<std::string, std::size_t>, Cell> table_;
    std::optional<Run> best_;  // the fastest repetition so far of the benchmark running
};

}  // namespace

int main(int argc, char** argv) {
    const struct {
        const char* name;
        DigestFn fn;
    } impls[] = {
        {"MD5/ours", ours<testing_support::Md5Calls>},
        {"MD5/openssl", openssl<testing_support::Md5Calls>},
        {"SM3/ours", ours<testing_support::Sm3Calls>},
        {"SM3/openssl", openssl<testing_support::Sm3Calls>},
    };
    shared_buffer();
    for (const auto& impl : impls) {
        auto* b = benchmark::RegisterBenchmark(impl.name, run_digest, impl.fn);
        for (std::size_t n : kSizes) b->Arg(static_cast<std::int64_t>(n));
    }
    // Each benchmark runs for at least 0.05 s unless the command line says
    // otherwise (a later flag wins). Benchmark 1.7 takes the time as a bare
    // number of seconds, 1.8 and later with a unit and warn on every run
    // without one; Benchmark::MinTime would put "min_time:0.050" into every
    // name. The library's own Run type tells which.
    std::vector<char*> args(argv, argv + argc);
    char min_time[] = "--benchmark_min_time=0.05s";
    if (!kMinTimeTakesAUnit<>) min_time[sizeof min_time - 2] = '\0';
    args.insert(args.begin() + 1, min_time);
    args.push_back(nullptr);
    int count = argc + 1;
    benchmark::Initialize(&count, args.data());
    benchmark::AddCustomContext("compiler", kCompiler);
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
