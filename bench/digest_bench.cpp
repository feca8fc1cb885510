// Throughput of our digests beside other libraries', on the same buffers in
// the same process: OpenSSL's libcrypto always, and libgcrypt, Botan 2 and
// Crypto++ where configure found them, each for every digest of
// tests/support/digests.h that it has (the entry names it there). Each
// digest is one whole call sequence as a caller makes it of one buffer:
// ours init, one update and finish, and the module's one-shot call where it
// has one (SM3's sm3()); libcrypto's EVP_Digest (which fetches the algorithm on every
// call) and a reused EVP_MD_CTX; libgcrypt's gcry_md_hash_buffer and a
// reused handle; Botan's and Crypto++'s reused hash object (their one-shot
// calls are the same object's). Every library is called through its public
// API alone. Before anything is timed, each one's digest of every size is
// checked against ours, twice in a row, so that neither a wrong call nor a
// reused context left unreset can pass for speed. After the usual report a
// table gives bytes per second per size, and each library's ratio ours /
// theirs.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#if TEST_HASH_HAVE_LIBGCRYPT
#include <gcrypt.h>
#endif
#if TEST_HASH_HAVE_BOTAN
#include <botan/hash.h>
#include <botan/version.h>
#endif
#if TEST_HASH_HAVE_CRYPTOPP
#include <cryptopp/cryptlib.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/digests.h"
#include "support/hex.h"
#include "support/message.h"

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

// One way of making a digest of a buffer. `name` is the benchmark's middle
// word, `column` the table's heading, `legend` what the chart calls it
// (library, version and the calls made).
class Impl {
public:
    Impl(std::string name, std::string column, std::string legend)
        : name_(std::move(name)), column_(std::move(column)), legend_(std::move(legend)) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    virtual ~Impl() = default;
    // Whether the library made the digest (its own calls say so, where they can).
    virtual bool digest(const std::uint8_t* p, std::size_t n, std::uint8_t* out) = 0;
    // False where the library lacks the digest or would not set it up.
    virtual bool ready() const { return true; }
    const std::string& name() const { return name_; }
    const std::string& column() const { return column_; }
    const std::string& legend() const { return legend_; }

private:
    std::string name_, column_, legend_;
};

// Ours through the streaming calls, as a caller with one buffer makes it.
template <class D>
class Ours final : public Impl {
public:
    Ours() : Impl("ours", "ours", "ours, init + update + finish") {}
    bool digest(const std::uint8_t* p, std::size_t n, std::uint8_t* out) override {
        D::whole(p, n, out);
        return true;
    }
};

// The module's one-shot call, where it has one (own_oneshot).
template <class D>
class OursOneShot final : public Impl {
public:
    OursOneShot() : Impl("ours-oneshot", "ours one-shot", "ours, one-shot call") {}
    bool digest(const std::uint8_t* p, std::size_t n, std::uint8_t* out) override {
        D::oneshot(p, n, out);
        return true;
    }
};

std::string openssl_version() { return std::string("OpenSSL ") + OpenSSL_version(OPENSSL_VERSION_STRING); }

// EVP_Digest as the oracle calls it, with the entry's EVP_MD (EVP_md5(),
// ...): what a caller with one buffer writes.
template <class D>
class OpensslOneShot final : public Impl {
public:
    OpensslOneShot() : Impl("openssl", "OpenSSL one-shot", openssl_version() + ", EVP_Digest") {}
    bool digest(const std::uint8_t* p, std::size_t n, std::uint8_t* out) override {
        return testing_support::evp_digest_into(D::evp(), p, n, out);
    }
};

// One EVP_MD_CTX for every digest and the algorithm fetched once, as
// OpenSSL 3 advises a caller that makes many.
template <class D>
class OpensslContext final : public Impl {
public:
    OpensslContext()
        : Impl("openssl-ctx", "OpenSSL ctx", openssl_version() + ", a reused EVP_MD_CTX"),
          md_(EVP_MD_fetch(nullptr, EVP_MD_get0_name(D::evp()), nullptr)),
          ctx_(EVP_MD_CTX_new()) {}
    ~OpensslContext() override {
        EVP_MD_CTX_free(ctx_);
        EVP_MD_free(md_);
    }
    OpensslContext(const OpensslContext&) = delete;
    OpensslContext& operator=(const OpensslContext&) = delete;
    bool ready() const override { return md_ != nullptr && ctx_ != nullptr; }
    bool digest(const std::uint8_t* p, std::size_t n, std::uint8_t* out) override {
        unsigned int length = 0;
        return EVP_DigestInit_ex2(ctx_, md_, nullptr) == 1 && EVP_DigestUpdate(ctx_, p, n) == 1 &&
               EVP_DigestFinal_ex(ctx_, out, &length) == 1;
    }

private:
    EVP_MD* md_;
    EVP_MD_CTX* ctx_;
};

#if TEST_HASH_HAVE_LIBGCRYPT
// libgcrypt must be initialised once before its first call.
std::string gcrypt_version() {
    static const char* const version = [] {
        const char* v = gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return v;
    }();
    return std::string("libgcrypt ") + (version != nullptr ? version : "?");
}

template <class D>
class GcryptOneShot final : public Impl {
public:
    GcryptOneShot()
        : Impl("gcrypt", "libgcrypt one-shot", gcrypt_version() + ", gcry_md_hash_buffer"),
          algo_(gcry_md_map_name(D::gcrypt)) {}
    bool ready() const override { return algo_ != 0 && gcry_md_test_algo(algo_) == 0; }
    bool digest(const std::uint8_t* p, std::size_t n, std::uint8_t* out) override {
        gcry_md_hash_buffer(algo_, out, p, n);
        return true;
    }

private:
    int algo_;  // libgcrypt's number for the entry's name of the digest
};

// gcry_md_read finishes the digest; gcry_md_reset starts the next one.
template <class D>
class GcryptContext final : public Impl {
public:
    GcryptContext()
        : Impl("gcrypt-ctx", "libgcrypt ctx", gcrypt_version() + ", a reused gcry_md_hd_t"),
          algo_(gcry_md_map_name(D::gcrypt)) {
        if (algo_ == 0 || gcry_md_open(&handle_, algo_, 0) != 0) handle_ = nullptr;
    }
    ~GcryptContext() override { gcry_md_close(handle_); }
    GcryptContext(const GcryptContext&) = delete;
    GcryptContext& operator=(const GcryptContext&) = delete;
    bool ready() const override { return handle_ != nullptr; }
    bool digest(const std::uint8_t* p, std::size_t n, std::uint8_t* out) override {
        gcry_md_reset(handle_);
        gcry_md_write(handle_, p, n);
        const unsigned char* result = gcry_md_read(handle_, algo_);
        if (result == nullptr) return false;
        std::memcpy(out, result, D::size);
        return true;
    }

private:
    int algo_;
    gcry_md_hd_t handle_ = nullptr;
};
#endif

#if TEST_HASH_HAVE_BOTAN
// Botan's final() also resets the object for the next message.
template <class D>
class BotanContext final : public Impl {
public:
    BotanContext()
        : Impl("botan", "Botan ctx", "Botan " + Botan::short_version_string() + ", a reused HashFunction"),
          hash_(Botan::HashFunction::create(D::botan)) {}
    bool ready() const override { return hash_ != nullptr; }
    bool digest(const std::uint8_t* p, std::size_t n, std::uint8_t* out) override {
        hash_->update(p, n);
        hash_->final(out);
        return true;
    }

private:
    std::unique_ptr<Botan::HashFunction> hash_;
};
#endif

#if TEST_HASH_HAVE_CRYPTOPP
std::string cryptopp_version() {
    const int v = CryptoPP::LibraryVersion();
    return "Crypto++ " + std::to_string(v / 100) + "." + std::to_string(v / 10 % 10) + "." + std::to_string(v % 10);
}

// Crypto++'s Final() also restarts the object.
template <class D>
class CryptoppContext final : public Impl {
public:
    CryptoppContext() : Impl("cryptopp", "Crypto++ ctx", cryptopp_version() + ", a reused HashTransformation") {}
    bool digest(const std::uint8_t* p, std::size_t n, std::uint8_t* out) override {
        hash_.Update(p, n);
        hash_.Final(out);
        return true;
    }

private:
    typename D::Cryptopp hash_;
};
#endif

// Our one-shot digest, itself checked against libcrypto by the test suite.
using Reference = std::vector<std::uint8_t> (*)(const std::uint8_t*, std::size_t);

// One implementation of one digest, and our digest to hold it to.
struct Entry {
    std::string digest;
    std::unique_ptr<Impl> impl;
    Reference ours;
};

// Ours and each library's that has the digest (its entry names it there).
template <class D>
void add_impls(std::vector<Entry>& impls) {
    auto add = [&](std::unique_ptr<Impl> impl) {
        impls.push_back(
            {D::name, std::move(impl), [](const std::uint8_t* p, std::size_t n) { return D::oneshot(p, n); }});
    };
    add(std::make_unique<Ours<D>>());
    if constexpr (D::own_oneshot) add(std::make_unique<OursOneShot<D>>());
    add(std::make_unique<OpensslOneShot<D>>());
    add(std::make_unique<OpensslContext<D>>());
#if TEST_HASH_HAVE_LIBGCRYPT
    if constexpr (D::gcrypt != nullptr) {
        add(std::make_unique<GcryptOneShot<D>>());
        add(std::make_unique<GcryptContext<D>>());
    }
#endif
#if TEST_HASH_HAVE_BOTAN
    if constexpr (D::botan != nullptr) add(std::make_unique<BotanContext<D>>());
#endif
#if TEST_HASH_HAVE_CRYPTOPP
    if constexpr (requires { typename D::Cryptopp; }) add(std::make_unique<CryptoppContext<D>>());
#endif
}

// Each library's digest of every size, made twice in a row (a reused context
// must start afresh), against ours. Says on standard error what disagrees.

bool agrees_with_ours(const std::string& digest, Impl& impl, Reference ours) {
    for (const std::size_t n : kSizes) {
        const std::vector<std::uint8_t> want = ours(shared_buffer(), n);
        for (int call = 1; call <= 2; ++call) {
            std::uint8_t got[EVP_MAX_MD_SIZE] = {};
            const bool made = impl.digest(shared_buffer(), n, got);
            if (made && std::memcmp(got, want.data(), want.size()) == 0) continue;
            std::fprintf(stderr, "digest_bench: %s/%s gives %s for %zu bytes (call %d), where ours is %s\n",
                         digest.c_str(), impl.name().c_str(),
                         made ? testing_support::to_hex(got, want.size()).c_str() : "no digest", n, call,
                         testing_support::to_hex(want).c_str());
            return false;
        }
    }
    return true;
}

void run_digest(benchmark::State& state, Impl* impl) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const std::uint8_t* data = shared_buffer();
    std::uint8_t out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is the idiom
        if (!impl->digest(data, n, out)) {
            state.SkipWithError("the library made no digest");
            break;
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}

// One benchmark a size. Google Benchmark keeps what it registers until the
// end, through a call that clang's analyzer cannot see into, so the analyzer
// takes the allocation in the library header's template for a leak; it is
// shown no registration.
void register_sizes(const std::string& name, Impl* impl) {
#ifndef __clang_analyzer__
    auto* b = benchmark::RegisterBenchmark(name.c_str(), run_digest, impl);
    for (std::size_t n : kSizes) b->Arg(static_cast<std::int64_t>(n));
#else
    static_cast<void>(name);
    static_cast<void>(impl);
#endif
}

// The CPU as /proc/cpuinfo names its first processor: model name, family,
// model and the clock it reports (a VM's may be its host's nominal one).
std::string cpu_name() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(cpuinfo, line) && !line.empty();) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(" \t") + 1);
        const std::size_t value = line.find_first_not_of(' ', colon + 1);
        fields[key] = value == std::string::npos ? "" : line.substr(value);
    }
    if (fields.count("model name") == 0) return "unknown";
    std::string name = fields["model name"];
    if (fields.count("cpu family") != 0) name += ", family " + fields["cpu family"];
    if (fields.count("model") != 0) name += " model " + fields["model"];
    if (fields.count("cpu MHz") != 0) name += ", " + fields["cpu MHz"].substr(0, fields["cpu MHz"].find('.')) + " MHz";
    return name;
}

// The core's clock, as a benchmark among the digests' repetitions so that it
// runs under the same conditions: a chain of dependent additions, one a
// cycle on x86-64 cores, whose rate is the clock in Hz. A VM's /proc/cpuinfo
// gives a nominal figure, and the clock under load moves from one run to the
// next; cycles a block are a digest's time at this rate.
#if defined(__x86_64__)
void run_clock(benchmark::State& state) {
    std::uint64_t x = 0;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop variable is the idiom
        asm volatile(
            ".rept 1000\n\t"
            "add $1, %0\n\t"
            ".endr"
            : "+r"(x));
    }
    benchmark::DoNotOptimize(x);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
#endif

// Collects bytes per second by (digest, size, implementation) and prints the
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
    // The table's columns: implementation names and headings, in order.
    explicit RatioReporter(std::vector<std::pair<std::string, std::string>> columns) : columns_(std::move(columns)) {}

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

    // One row per digest and size: ours in MB/s, then each library's MB/s
    // and, in brackets, ours (init, update, finish) / theirs; a dash where
    // it was not measured.
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n| digest | size |");
        for (const auto& column : columns_) std::printf(" %s MB/s |", column.second.c_str());
        std::printf("\n|---|---:|");
        for (std::size_t i = 0; i < columns_.size(); ++i) std::printf("---:|");
        std::printf("\n");
        for (const auto& [key, rates] : table_) {
            std::printf("| %s | %s |", key.first.c_str(), size_name(key.second).c_str());
            const auto ours = rates.find("ours");
            for (const auto& column : columns_) {
                const auto it = rates.find(column.first);
                if (it == rates.end()) {
                    std::printf(" - |");
                } else if (column.first.rfind("ours", 0) == 0 || ours == rates.end()) {
                    std::printf(" %.0f |", it->second / 1e6);
                } else {
                    std::printf(" %.0f (%.2f) |", it->second / 1e6, ours->second / it->second);
                }
            }
            std::printf("\n");
        }
    }

private:
    // Functions are named DIGEST/IMPL; the argument is the size.
    void record(const Run& run) {
        const std::string& name = run.run_name.function_name;
        const std::size_t slash = name.find('/');
        const auto it = run.counters.find("bytes_per_second");
        if (slash == std::string::npos || run.run_name.args.empty() || it == run.counters.end()) return;
        table_[{name.substr(0, slash), std::stoul(run.run_name.args)}][name.substr(slash + 1)] = it->second.value;
    }

    static std::string size_name(std::size_t n) {
        if (n >= 1024 * 1024) return std::to_string(n / (1024 * 1024)) + " MiB";
        if (n >= 1024) return std::to_string(n / 1024) + " KiB";
        return std::to_string(n) + " B";
    }

    std::vector<std::pair<std::string, std::string>> columns_;
    std::map<std::pair<std::string, std::size_t>, std::map<std::string, double>> table_;
    std::optional<Run> best_;  // the fastest repetition so far of the benchmark running
};

}  // namespace

int main(int argc, char** argv) {
    shared_buffer();
    std::vector<Entry> impls;
    testing_support::for_each_digest([&]<class D>() { add_impls<D>(impls); });
    // Every check before the first benchmark is registered: the library
    // keeps what it registers until the end.
    std::vector<std::pair<std::string, Impl*>> timed;
    for (const auto& [digest, impl, ours] : impls) {
        if (!impl->ready()) {
            std::fprintf(stderr, "digest_bench: %s left out: %s gives no %s\n", impl->name().c_str(),
                         impl->legend().c_str(), digest.c_str());
            continue;
        }
        if (!agrees_with_ours(digest, *impl, ours)) return 1;
        timed.emplace_back(digest, impl.get());
    }
    // The table's columns: each implementation once, where its digest's
    // list puts it (a one-shot call beside ours, whichever digest has it).
    std::vector<std::pair<std::string, std::string>> columns;
    std::string previous_digest, previous;
    for (const auto& [digest, impl] : timed) {
        register_sizes(digest + "/" + impl->name(), impl);
        if (digest != previous_digest) previous.clear();
        auto at = columns.begin();
        bool known = false;
        for (auto it = columns.begin(); it != columns.end(); ++it) {
            if (it->first == previous) at = it + 1;
            known = known || it->first == impl->name();
        }
        if (!known) {
            columns.emplace(previous.empty() ? columns.end() : at, impl->name(), impl->column());
            // The chart's legend: heading and the library's own words.
            benchmark::AddCustomContext("impl:" + impl->name(), impl->column() + "|" + impl->legend());
        }
        previous_digest = digest;
        previous = impl->name();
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
    benchmark::AddCustomContext("cpu", cpu_name());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
#if defined(__x86_64__) && !defined(__clang_analyzer__)
    // Hidden from clang's analyzer as in register_sizes.
    benchmark::RegisterBenchmark("clock", run_clock);
#endif
    // The chart's order of the implementations, ours first.
    std::string order;
    for (const auto& column : columns) order += (order.empty() ? "" : ",") + column.first;
    benchmark::AddCustomContext("impls", order);
    RatioReporter reporter(columns);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
