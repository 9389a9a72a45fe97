/*
 * Assembles a tracker announce URL: the base and info_hash are appended directly, so their length
 * does not count against the buffer that formats the remaining parameters.
 */
#include "announce_query.h"

#include <cinttypes>
#include <cstdio>

namespace TQ::engine_ext {

std::string BuildAnnounceUrl(const AnnounceQuery& q) {
    std::string url = q.url;
    // A tracker URL that already has a query, such as "/announce?k=1", is extended with "&".
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "info_hash=";
    url += q.info_hash;

    const bool has_event = !q.event.empty();
    char buf[1024];
    // An empty event leaves out the whole "&event=" pair; key 255 becomes "000000FF".
    std::snprintf(buf, sizeof(buf),
                  "&peer_id=%s&port=%d&uploaded=%" PRId64 "&downloaded=%" PRId64 "&left=%" PRId64
                  "&corrupt=%" PRId64
                  "&key=%08X%s%s&numwant=%d&compact=1&no_peer_id=1"
                  "&downloadRate=%" PRId64 "&uploadRate=%" PRId64 "&softVersion=%s&vip=%d&uid=%d",
                  q.peer_id.c_str(), q.port, q.uploaded, q.downloaded, q.left, q.corrupt,
                  static_cast<unsigned>(q.key), has_event ? "&event=" : "", q.event.c_str(),
                  q.num_want, q.download_rate, q.upload_rate, q.soft_version.c_str(), q.vip, q.uid);
    url += buf;
    return url;
}

}  // namespace TQ::engine_ext
