// Deletion of a task's files from its save directory.
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

#include "KVBTSession.h"

namespace fs = std::filesystem;
// Paths are UTF-8; a plain string would be read in the system code page on Windows.

namespace TQ {

namespace {

bool EqualsNoCase(const std::string& s, std::size_t at, const char* lower) {
    for (std::size_t i = 0; lower[i] != '\0'; ++i) {
        if (at + i >= s.size())
            return false;
        if (std::tolower(static_cast<unsigned char>(s[at + i])) != lower[i])
            return false;
    }
    return true;
}

// "x.kvz" in any case, or a split part behind a case-sensitive ".kvz": "x.kvz.part",
// "x.kvz.part12".
bool IsPartialFileName(const std::string& name) {
    if (name.size() >= 4 && EqualsNoCase(name, name.size() - 4, ".kvz"))
        return true;
    std::size_t found = name.rfind(".kvz");
    std::size_t i = found == std::string::npos ? name.size() : found + 4;
    if (name.size() - i < 5 || !EqualsNoCase(name, i, ".part"))
        return false;
    for (std::size_t k = i + 5; k < name.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(name[k])))
            return false;
    }
    return true;
}

// "<top>.part<digits>": a part of the split file that a task's name stands for.
bool IsPartOf(const std::string& file, const std::string& top) {
    const std::string stem = top + ".part";
    if (file.size() <= stem.size() || file.compare(0, stem.size(), stem) != 0)
        return false;
    for (std::size_t k = stem.size(); k < file.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(file[k])))
            return false;
    }
    return true;
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The top directory (or single file) a task's name stands for, or empty when the name could
// reach outside its own entry of the save directory.
std::string SafeTopComponent(const std::string& name) {
    if (name.empty() || IsSeparator(name.front()))
        return {};
    std::string top;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        std::string component = name.substr(start, end - start);
        if (component == "..")
            return {};
        if (start == 0)
            top = component;
        start = end + 1;
    }
    if (top == ".")
        return {};
    return top;
}

void RemoveQuietly(const std::string& path) {
    if (path.empty())
        return;
    std::error_code ec;
    fs::remove(fs::u8path(path), ec);
}

}  // namespace

void ClearTaskFiles(bool delete_data, bool delete_meta_files, const std::string& save_path,
                    const std::string& name, bool split, const std::string& resume_path,
                    const std::string& torrent_path,
                    const std::function<void(const std::string&)>& remove_resume) {
    std::string top = SafeTopComponent(name);
    if (delete_data && !top.empty() && !save_path.empty()) {
        std::error_code ec;
        for (fs::directory_iterator it(fs::u8path(save_path), ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_directory(type_ec))
                continue;
            const std::string file = it->path().filename().u8string();
            // Parts are this task's only when its torrent was split; otherwise "x.part1" may be
            // another task's file in a shared save directory.
            if (IsPartialFileName(file) || (split && IsPartOf(file, top))) {
                std::error_code rm_ec;
                fs::remove(it->path(), rm_ec);
            }
        }
        std::error_code rm_ec;
        fs::remove_all(fs::u8path(save_path) / fs::u8path(top), rm_ec);
    }
    if (delete_meta_files) {
        if (remove_resume && !resume_path.empty())
            remove_resume(resume_path);
        else
            RemoveQuietly(resume_path);
        RemoveQuietly(torrent_path);
    }
    // only succeeds when nothing else is left in it
    RemoveQuietly(save_path);
}

}  // namespace TQ
