// The names of the temporaries that atomic writes leave beside their file while they run:
// "<file>.rrz-tmp-<pid>-<random>", the pid telling whose they are. Shared by the back-ends.
#pragma once

#include <string>

namespace TQ::KVTempFileName {

// "<file>.rrz-tmp-<this process's pid>-": a temporary's name without its random part.
std::string Stem(const std::string& file);
// Eight random characters that end a temporary's name.
std::string RandomSuffix();
// Whether `name` (a directory entry beside `file_name`, both without a folder) is a temporary
// of file_name that may go: its writer is this process (a predecessor with the same pid) or
// has ended.
bool IsStale(const std::string& name, const std::string& file_name);

}  // namespace TQ::KVTempFileName
