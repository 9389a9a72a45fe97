#pragma once

#include <cstdint>
#include <string>

namespace TQ::engine_ext {

struct AnnounceQuery {
    std::string url;        // the tracker's announce URL
    std::string info_hash;  // URL-escaped
    std::string peer_id;    // URL-escaped
    int port = 0;
    std::int64_t uploaded = 0;
    std::int64_t downloaded = 0;
    std::int64_t left = 0;
    std::int64_t corrupt = 0;
    std::uint32_t key = 0;
    std::string event;  // "completed", "started", "stopped", "paused" or empty for none
    int num_want = 0;
    std::int64_t download_rate = 0;
    std::int64_t upload_rate = 0;
    std::string soft_version;  // inserted as it is
    int vip = 0;
    int uid = 0;
};

// The announce URL with its query up to and including "uid"; the engine appends its optional
// parameters after it. The formatted part is capped at 1023 characters.
std::string BuildAnnounceUrl(const AnnounceQuery& q);

}  // namespace TQ::engine_ext
