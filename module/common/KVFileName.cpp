/*
 * Splits and joins paths purely as text, without asking the file system.
 */
#include "KVFileName.h"

#include <cstring>

#include "KVPathSeparators.h"

namespace TQ::KVFileName {

namespace {
bool IsSeparator(char c) {
    // strchr also finds the terminating NUL, so a NUL character has to be ruled out first.
    return c != '\0' && std::strchr(kPathSeparators, c) != nullptr;
}
}  // namespace

std::string GetDirectory(const std::string& path) {
    const auto pos = path.find_last_of(kPathSeparators);
    if (pos == std::string::npos)
        return std::string();
    if (pos == 0)
        return "/";
    // A trailing separator counts as the last one: "a/b/" gives "a/b", and GetFileName gives "".
    return path.substr(0, pos);
}

std::string GetFileName(const std::string& path) {
    const auto pos = path.find_last_of(kPathSeparators);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string JoinFileName(const std::string& dir, const std::string& name) {
    if (dir.empty())
        return name;
    if (name.empty())
        return dir;
    const bool dir_sep = IsSeparator(dir.back());
    const bool name_sep = IsSeparator(name.front());
    // "a/" and "/b" would double the separator, so name loses its first character.
    if (dir_sep && name_sep)
        return dir + name.substr(1);
    if (dir_sep || name_sep)
        return dir + name;
    return dir + "/" + name;
}

}  // namespace TQ::KVFileName
