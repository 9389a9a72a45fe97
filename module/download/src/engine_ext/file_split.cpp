#include "file_split.h"

namespace TQ::engine_ext {

std::vector<SplitPart> SplitFileParts(const std::string& path, std::int64_t size) {
    std::vector<SplitPart> parts;
    if (size <= kSplitPartSize)
        return parts;
    const std::int64_t last = size / kSplitPartSize;
    for (std::int64_t i = 0; i <= last; ++i) {
        // Not cut to a fixed buffer: a cut name could give two parts the same file.
        parts.push_back({path + ".part" + std::to_string(i),
                         i < last ? kSplitPartSize : size - last * kSplitPartSize});
    }
    return parts;
}

bool SplitRequestDropsTrailingSlash(const std::string& file_path) {
    const auto kvz = file_path.rfind(".kvz");
    return kvz != std::string::npos && file_path.compare(kvz + 4, 5, ".part") == 0;
}

}  // namespace TQ::engine_ext
