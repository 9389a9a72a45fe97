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
    std::string path;              // the .torrent file
    std::string info_hash_hex;     // 40 lowercase hex digits (v1); empty for a v2-only torrent
    std::string info_hash_v2_hex;  // 64 lowercase hex digits (v2); empty for a v1 torrent
};

enum class TorrentKind {
    kV1,      // SHA-1 only
    kHybrid,  // v1 and v2 metadata: what the engine's create_torrent makes by default
    kV2,      // SHA-256 only
};

// Creates a torrent of `content` (a file or a directory) with the engine's own tools.
// piece_size 0 lets the engine choose.
MadeTorrent MakeTorrent(const std::string& content, const std::string& torrent_out,
                        const std::vector<std::string>& trackers = {},
                        const std::vector<std::string>& web_seeds = {}, int piece_size = 0,
                        TorrentKind kind = TorrentKind::kV1);

}  // namespace TQ::testing
