#pragma once

#include <string>

namespace TQ::testing {

// A fresh world-readable directory under /tmp, removed with everything below it on destruction.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "rrz");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace TQ::testing
