// Path string helpers: '/' separates, and on Windows '\' too; joining adds '/'.
#pragma once

#include <string>

namespace TQ::KVFileName {

// Everything before the last separator ("" when there is none; "/" for a file in the root).
std::string GetDirectory(const std::string& path);
// Everything after the last separator.
std::string GetFileName(const std::string& path);
// dir + "/" + name without doubling the separator; either part may be empty.
std::string JoinFileName(const std::string& dir, const std::string& name);

}  // namespace TQ::KVFileName
