#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TQ::testing {

// Deterministic pseudo-random content of `size` bytes.
void WriteRandomFile(const std::string& path, uint64_t size, uint32_t seed);
// A sparse file of `size` zero bytes (holes), for very large files.
void WriteSparseFile(const std::string& path, uint64_t size);

struct MadeTorrent {
    std::string path;           // the .torrent file
    std::string info_hash_hex;  // 40 lowercase hex digits (v1)
};

// Creates a v1 torrent of `content` (a file or a directory) with the engine's own tools.
// piece_size 0 lets the engine choose.
MadeTorrent MakeTorrent(const std::string& content, const std::string& torrent_out,
                        const std::vector<std::string>& trackers = {},
                        const std::vector<std::string>& web_seeds = {}, int piece_size = 0);

}  // namespace TQ::testing
