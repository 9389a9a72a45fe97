#include "KVFilePathUtils.h"

#include <algorithm>
#include <filesystem>

#include "KVFileName.h"

namespace TQ::KVFilePathUtils {

namespace fs = std::filesystem;

bool GetAllSons(const std::string& dir, std::vector<std::string>& out, unsigned kinds) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return false;
    std::vector<std::string> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        std::error_code sec;
        const bool is_dir = it->is_directory(sec);
        if ((is_dir && (kinds & kDirectories)) || (!is_dir && (kinds & kFiles))) {
            found.push_back(KVFileName::JoinFileName(dir, it->path().filename().string()));
        }
    }
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

bool RemoveFile(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec)))
        return false;
    return fs::remove(path, ec) && !ec;
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool DirectoryExists(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool CreateDirectories(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    return DirectoryExists(dir);
}

}  // namespace TQ::KVFilePathUtils
