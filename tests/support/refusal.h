// The one line test_hash writes on standard error when it refuses its image,
// "test_hash: cannot read /proc/PID/exe: REASON": its builder and its
// parser. The line's form is TEST_HASH_REFUSAL_LINE, which tests/CMakeLists.txt
// also turns into the pattern of the tests it runs without a program of ours,
// so that the form is written down once.
#ifndef TEST_HASH_TESTS_REFUSAL_H
#define TEST_HASH_TESTS_REFUSAL_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#ifndef TEST_HASH_REFUSAL_LINE
#error "TEST_HASH_REFUSAL_LINE: the refusal line's form, with PID and REASON in it (tests/CMakeLists.txt)"
#endif

namespace testing_support {

namespace refusal_form {
constexpr std::string_view kLine = TEST_HASH_REFUSAL_LINE;
constexpr std::size_t kPidAt = kLine.find("PID");
constexpr std::size_t kReasonAt = kLine.find("REASON");
static_assert(kPidAt != std::string_view::npos && kReasonAt != std::string_view::npos && kPidAt < kReasonAt &&
                  kReasonAt + std::string_view("REASON").size() == kLine.size(),
              "the form is HEAD PID MIDDLE REASON");
constexpr std::string_view kHead = kLine.substr(0, kPidAt);
constexpr std::string_view kMiddle = kLine.substr(kPidAt + 3, kReasonAt - kPidAt - 3);
}  // namespace refusal_form

// The whole of standard error of a refusal, newline included. `pid` is text,
// so that a test may put a stand-in ("PID") there.
inline std::string refusal_line(const std::string& pid, const std::string& reason) {
    return std::string(refusal_form::kHead) + pid + std::string(refusal_form::kMiddle) + reason + "\n";
}

struct Refusal {
    std::string pid;  // digits
    std::string reason;
};

// The PID and reason of `err` if it is one refusal line and nothing else;
// nothing if it has another form (another line before or after it, no
// newline at its end, a PID that is not a number).
inline std::optional<Refusal> parse_refusal(const std::string& err) {
    const std::string_view text = err;
    if (text.substr(0, refusal_form::kHead.size()) != refusal_form::kHead) return std::nullopt;
    if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) return std::nullopt;
    const std::size_t pid_end = text.find_first_not_of("0123456789", refusal_form::kHead.size());
    if (pid_end == refusal_form::kHead.size() ||
        text.substr(pid_end, refusal_form::kMiddle.size()) != refusal_form::kMiddle) {
        return std::nullopt;
    }
    const std::size_t reason_at = pid_end + refusal_form::kMiddle.size();
    return Refusal{std::string(text.substr(refusal_form::kHead.size(), pid_end - refusal_form::kHead.size())),
                   std::string(text.substr(reason_at, text.size() - 1 - reason_at))};
}

// The reason of `err` if it is a refusal line, whatever its PID.
inline std::optional<std::string> refusal_reason(const std::string& err) {
    std::optional<Refusal> r = parse_refusal(err);
    if (!r) return std::nullopt;
    return r->reason;
}

}  // namespace testing_support

#endif
