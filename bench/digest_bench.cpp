// Throughput of our digests beside libcrypto's, on the same buffers in the
// same run: each digest is one whole call sequence as a caller makes it
// (init, one update, finish) against EVP_Digest. After the usual report a
// table gives bytes per second and the ratio ours / OpenSSL per size.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "md5/md5.h"
#include "sm3/sm3.h"

namespace {

constexpr std::size_t kSizes[] = {64, 1024, 64 * 1024, 1024 * 1024, 16 * 1024 * 1024};

// One buffer for every benchmark: each size hashes its prefix.
const std::uint8_t* shared_buffer() {
    static const std::vector<std::uint8_t> buffer = [] {
        std::vector<std::uint8_t> b(16 * 1024 * 1024);
        for (std::size_t i = 0; i < b.size(); ++i) {
            b[i] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(i) * 0x9e3779b1u) >> 24);
        }
        return b;
    }();
    return buffer.data();
}

void ours_md5(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
    MD5Ctx ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, p, static_cast<std::uint32_t>(n));
    MD5Final(out, &ctx);
}

void ours_sm3(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
    sm3_ctx ctx;
    sm3_init(&ctx);
    sm3_update(&ctx, p, static_cast<std::uint32_t>(n));
    sm3_finish(&ctx, out);
}

void openssl_md5(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
    EVP_Digest(p, n, out, nullptr, EVP_md5(), nullptr);
}

void openssl_sm3(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
    EVP_Digest(p, n, out, nullptr, EVP_sm3(), nullptr);
}

using DigestFn = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*);

void run_digest(benchmark::State& state, DigestFn digest) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::uint8_t* data = shared_buffer();
    std::uint8_t out[32];
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is the idiom
        digest(data, n, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}

// Collects bytes per second by (digest, implementation, size) and prints the
// ratio table once all runs are in. With --benchmark_repetitions the table
// takes each benchmark's best repetition: on a shared machine the noise
// comes in bursts that only ever slow a run down, so the fastest repetition
// is the least disturbed one (the median can land inside a burst).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool best = run.run_type == Run::RT_Aggregate && run.aggregate_name == "best";
            if (run.run_type == Run::RT_Aggregate && !best) continue;
            // Functions are named DIGEST/IMPL; the argument is the size.
            const std::string& name = run.run_name.function_name;
            const std::size_t slash = name.find('/');
            const auto it = run.counters.find("bytes_per_second");
            if (slash == std::string::npos || run.run_name.args.empty() || it == run.counters.end()) continue;
            Cell& cell = table_[{name.substr(0, slash), std::stoul(run.run_name.args)}];
            double& slot = name.substr(slash + 1) == "ours" ? cell.ours : cell.openssl;
            if (best || slot == 0) slot = it->second.value;
        }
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
};

}  // namespace

int main(int argc, char** argv) {
    const struct {
        const char* name;
        DigestFn fn;
    } impls[] = {
        {"MD5/ours", ours_md5},
        {"MD5/openssl", openssl_md5},
        {"SM3/ours", ours_sm3},
        {"SM3/openssl", openssl_sm3},
    };
    shared_buffer();
    for (const auto& impl : impls) {
        auto* b = benchmark::RegisterBenchmark(impl.name, run_digest, impl.fn);
        for (std::size_t n : kSizes) b->Arg(static_cast<std::int64_t>(n));
        // Applied to every measured value; for bytes per second the largest
        // is the best repetition.
        b->ComputeStatistics("best",
                             [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
