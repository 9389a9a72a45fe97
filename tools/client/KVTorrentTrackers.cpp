/*
 * Collects the tracker URLs out of a bencoded torrent. The path version loads a size-checked file
 * into memory and hands the bytes to the decoder, and every URL found passes through one helper
 * that trims and deduplicates.
 */
#include "KVTorrentTrackers.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <libtorrent/bdecode.hpp>

namespace TQ {
namespace {

// The engine's own cap on a torrent file it loads.
constexpr std::streamoff kMaxTorrentBytes = 10 * 1024 * 1024;

void AddUrl(std::vector<std::string>& out, std::string url) {
    // For a URL of blanks only the search yields npos, so erase clears the whole string and the
    // empty check drops it; trailing blanks stay.
    url.erase(0, url.find_first_not_of(" \t\r\n"));
    if (url.empty() || std::find(out.begin(), out.end(), url) != out.end())
        return;
    out.push_back(std::move(url));
}

}  // namespace

std::vector<std::string> TorrentTrackersOf(const std::string& bytes) {
    std::vector<std::string> out;
    lt::error_code ec;
    // The nodes point into `bytes` rather than copying it, so URLs are copied into strings before
    // they are returned.
    const lt::bdecode_node root = lt::bdecode(bytes, ec);
    if (ec || root.type() != lt::bdecode_node::dict_t)
        return out;
    if (const lt::bdecode_node tiers = root.dict_find_list("announce-list")) {
        for (int i = 0; i < tiers.list_size(); ++i) {
            const lt::bdecode_node tier = tiers.list_at(i);
            if (tier.type() != lt::bdecode_node::list_t)
                continue;
            // A non-string entry reads as an empty string, which AddUrl discards.
            for (int j = 0; j < tier.list_size(); ++j)
                AddUrl(out, std::string(tier.list_string_value_at(j)));
        }
    }
    AddUrl(out, std::string(root.dict_find_string_value("announce")));
    return out;
}

std::vector<std::string> TorrentFileTrackers(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const std::streamoff size = in.tellg();
    // Opening at the end makes tellg the file size; its failure value, -1, is rejected here too,
    // before the size is used to allocate.
    if (size <= 0 || size > kMaxTorrentBytes)
        return {};
    in.seekg(0);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), size))
        return {};
    return TorrentTrackersOf(bytes);
}

}  // namespace TQ
