// Whole-file reads and writes, sizes and the read-only attribute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TQ::KVFileSystemUtils {

bool ReadWholeFile(const std::string& path, std::string& out);
// Reads a regular file of at most max_size bytes. False (out untouched) for anything else: a
// missing or unreadable path, a device, a pipe, a directory, or a larger file. Never blocks on
// opening and never allocates more than the file's size.
bool ReadRegularFile(const std::string& path, std::size_t max_size, std::string& out);
// Writes to a temporary file in the same directory, flushes it and renames it over path, so a
// crash or a full disk never leaves a truncated file. A new file gets `mode` less the umask; a
// rewritten file keeps its mode. A symbolic link is written through: its target is replaced
// and the link stays.
bool WriteFileAtomic(const std::string& path, const std::string& data, unsigned mode = 0666);
// Removes the temporaries that WriteFileAtomic left beside path when its process died before
// renaming them: those of processes that are gone, and those of this process's own pid (a
// predecessor's). Call it before this process writes path. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& path);
// -1 when the file cannot be examined.
int64_t GetFileSize(const std::string& path);
// "Read-only" is the owner's write bit.
bool IsReadOnly(const std::string& path);
bool SetReadOnly(const std::string& path, bool read_only);

}  // namespace TQ::KVFileSystemUtils
