// Why the tool will not take a file for its own image: an errno value and one
// line's reason, returned by value from every check, so that no caller
// lends a buffer and none can pass the wrong size with it.
#ifndef TEST_HASH_REFUSAL_H
#define TEST_HASH_REFUSAL_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

class Refusal {
public:
    // Room for the reason and its NUL: two paths of usual length and the
    // words around them. A longer one is cut short, never overrun.
    static constexpr std::size_t kRoom = 512;

    // No refusal: the check passed.
    Refusal() = default;

    // `error` (never 0) with the reason that `format` makes.
    __attribute__((format(printf, 2, 3))) static Refusal because(int error, const char* format, ...) {
        Refusal refusal;
        refusal.error_ = error;
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(refusal.reason_, sizeof refusal.reason_, format, arguments);
        va_end(arguments);
        return refusal;
    }

    // A call that failed with `error` on `what`: "WHAT: strerror".
    static Refusal of_call(int error, const char* what) { return because(error, "%s: %s", what, std::strerror(error)); }
    // A call on the image itself, which the caller's line names: "strerror".
    static Refusal of_error(int error) { return because(error, "%s", std::strerror(error)); }

    // Whether there is a refusal: `if (const Refusal r = check()) return r;`.
    explicit operator bool() const { return error_ != 0; }
    // 0, or the errno value that says what kind of refusal it is.
    int error() const { return error_; }
    // "" without a refusal.
    const char* reason() const { return reason_; }

private:
    int error_ = 0;
    char reason_[kRoom] = {};
};

#endif
