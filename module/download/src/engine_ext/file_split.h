#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TQ::engine_ext {

// The largest part a split file is stored as.
constexpr std::int64_t kSplitPartSize = 4294967295;

struct SplitPart {
    std::string path;
    std::int64_t size = 0;
};

// The parts ("<path>.part<i>") a single file of `size` bytes is stored as, in order; empty when
// it fits in one part and stays whole. The last part may be empty.
std::vector<SplitPart> SplitFileParts(const std::string& path, std::int64_t size);

// Web seed requests for a part of a file named like "x.kvz" go to the URL as it was added, so
// the "/" the engine appends for multi-file torrents is dropped.
bool SplitRequestDropsTrailingSlash(const std::string& file_path);

}  // namespace TQ::engine_ext
