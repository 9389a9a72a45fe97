/*
 * Creates a directory under a random name, trying again when that name cannot be used, and reads
 * and writes files as unchanged bytes. Path strings are UTF-8 throughout, so each one passes
 * through u8path before it reaches the file system.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "TempDir.h"

namespace TQ::testing {

namespace fs = std::filesystem;

// Under the user's temporary folder; paths use forward slashes like the rest of the suite.
TempDir::TempDir(const std::string& prefix) {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 32; ++attempt) {
        const fs::path dir = base / fs::u8path(prefix + "." + std::to_string(gen() % 1000000000));
        std::error_code ec;
        // create_directory returns false when the directory already exists, so a name in use leads
        // to another attempt and is never shared. Other errors also use up one of the 32 attempts.
        if (fs::create_directory(dir, ec)) {
            path_ = dir.generic_u8string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(fs::u8path(path_), ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace TQ::testing
