// The report that test_hash must print for a given executable and PID, built
// from libcrypto's digests of the file on disk.
#ifndef TEST_HASH_TESTS_EXPECTED_REPORT_H
#define TEST_HASH_TESTS_EXPECTED_REPORT_H

#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/oracle.h"
#include "support/whole_file.h"

namespace testing_support {

struct ExpectedReport {
    std::string md5_line;
    std::string sm3_line;
};

inline ExpectedReport expected_report(const std::string& executable) {
    const std::vector<std::uint8_t> image = read_whole_file(executable);
    ExpectedReport r;
    r.md5_line = "md5sum result: " + to_hex(md5_oracle(image.data(), image.size())) + "\n";
    const std::string sm3 = to_hex(sm3_oracle(image.data(), image.size()));
    for (std::size_t i = 0; i < sm3.size(); i += 2) r.sm3_line += " " + sm3.substr(i, 2) + " ";
    r.sm3_line += "\n";
    return r;
}

inline std::string pid_line(pid_t pid) { return "process PID: " + std::to_string(pid) + "\n"; }

// The PID that `line`, a report's first line, names; 0 where it is no such
// line.
inline pid_t reported_pid(const std::string& line) {
    const std::string head = "process PID: ";
    return line.rfind(head, 0) == 0 ? static_cast<pid_t>(std::atol(line.c_str() + head.size())) : 0;
}

inline std::string heading_line(pid_t pid) {
    return "Hash value of process, /proc/" + std::to_string(pid) + "/exe: \n";
}

// The report's four lines, as process `pid` must print them.
inline std::vector<std::string> report_lines(pid_t pid, const ExpectedReport& expected) {
    return {pid_line(pid), expected.md5_line, heading_line(pid), expected.sm3_line};
}

}  // namespace testing_support

#endif
