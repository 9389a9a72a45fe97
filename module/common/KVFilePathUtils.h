// Directory listing and file removal.
#pragma once

#include <string>
#include <vector>

namespace TQ::KVFilePathUtils {

enum SonKind : unsigned { kFiles = 1, kDirectories = 2, kAll = 3 };

// Full paths of the direct entries of dir (not recursive, no "." or ".."), of the kinds asked
// for, in name order. False when dir cannot be read.
bool GetAllSons(const std::string& dir, std::vector<std::string>& out, unsigned kinds = kFiles);
// Removes a file (not a directory).
bool RemoveFile(const std::string& path);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates dir and its missing parents; true when it exists afterwards.
bool CreateDirectories(const std::string& dir);

}  // namespace TQ::KVFilePathUtils
