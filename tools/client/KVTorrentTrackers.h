// The trackers a torrent file names, read on the client's side: the daemon gives a task only
// the trackers it is handed, so the client passes the file's own along.
#pragma once

#include <string>
#include <vector>

namespace TQ {

// "announce-list" tier by tier in file order, then "announce" when that list lacks it; leading
// blanks cut, empty and repeated URLs left out. Empty when the file cannot be read or decoded:
// adding it then fails in the daemon, which says why.
std::vector<std::string> TorrentFileTrackers(const std::string& path);

// The same from the file's bytes.
std::vector<std::string> TorrentTrackersOf(const std::string& bytes);

}  // namespace TQ
