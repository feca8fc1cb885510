// A fresh directory under $TMPDIR (or /tmp), removed with what it holds.
#ifndef TEST_HASH_TESTS_TEMP_DIR_H
#define TEST_HASH_TESTS_TEMP_DIR_H

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

// Creates a uniquely named directory on construction and deletes it on destruction; an empty path_
// marks failure, so callers check ok() first.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base != nullptr ? base : "/tmp") + "/test_hash.XXXXXX";
        // mkdtemp replaces the X's inside templ itself, so templ holds the real name only after
        // success.
        if (mkdtemp(templ.data()) != nullptr) path_ = templ;
    }
    ~TempDir() {
        // With an error code, a failed removal doesn't throw out of the destructor.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // Two copies would each remove the same directory, the first while the other still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    // After a failed creation this gives a path relative to the working directory: "a" stays "a".
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace testing_support

#endif
