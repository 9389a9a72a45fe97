#include "KVFilePathUtils.h"

#include <algorithm>
#include <filesystem>

#include "KVFileName.h"
#include "KVFileSystemUtils.h"

namespace TQ::KVFilePathUtils {

namespace fs = std::filesystem;

namespace {
// Paths are UTF-8 inside the program; a plain std::string would be read in the system's code
// page on Windows.
fs::path P(const std::string& utf8) {
    return fs::u8path(utf8);
}
}  // namespace

bool GetAllSons(const std::string& dir, std::vector<std::string>& out, unsigned kinds) {
    std::error_code ec;
    fs::directory_iterator it(P(dir), ec);
    if (ec)
        return false;
    std::vector<std::string> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        std::error_code sec;
        const bool is_dir = it->is_directory(sec);
        if ((is_dir && (kinds & kDirectories)) || (!is_dir && (kinds & kFiles))) {
            found.push_back(KVFileName::JoinFileName(dir, it->path().filename().u8string()));
        }
    }
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

bool RemoveFile(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(P(path), ec)))
        return false;
    if (fs::remove(P(path), ec) && !ec)
        return true;
    // Windows refuses to delete a read-only file; elsewhere the attribute does not stop it.
    if (!KVFileSystemUtils::IsReadOnly(path) || !KVFileSystemUtils::SetReadOnly(path, false))
        return false;
    ec.clear();
    return fs::remove(P(path), ec) && !ec;
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(P(path), ec);
}

bool DirectoryExists(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(P(path), ec);
}

bool CreateDirectories(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(P(dir), ec);
    return DirectoryExists(dir);
}

}  // namespace TQ::KVFilePathUtils
