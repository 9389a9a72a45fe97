// The trackers the client reads from a torrent file and hands to the daemon as the task's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KVTorrentTrackers.h"
#include "TempDir.h"

namespace {

using Urls = std::vector<std::string>;

// A bencoded string.
std::string S(const std::string& s) {
    // The length in bytes, a colon, then the bytes: "a" becomes "1:a", and an empty string becomes
    // "0:".
    return std::to_string(s.size()) + ":" + s;
}

// The smallest info entry used here, "4:infod6:lengthi1e4:name1:ae". The cases append it after the
// announce keys because bencoded dictionaries keep their keys sorted.
const std::string kInfo = S("info") + "d" + S("length") + "i1e" + S("name") + S("a") + "e";

TEST(TorrentTrackers, AnnounceListInTierOrderThenAnnounce) {
    const struct {
        const char* what;
        std::string bytes;
        Urls urls;
    } cases[] = {
        {"announce only",
         "d" + S("announce") + S("http://a/announce") + kInfo + "e",
         {"http://a/announce"}},
        {"tiers in file order, announce already listed",
         "d" + S("announce") + S("http://b/announce") + S("announce-list") + "ll" +
             S("http://b/announce") + S("http://a/announce") + "el" + S("udp://c:1") + "ee" +
             kInfo + "e",
         {"http://b/announce", "http://a/announce", "udp://c:1"}},
        {"announce missing from the list comes last",
         "d" + S("announce") + S("http://z/announce") + S("announce-list") + "ll" +
             S("http://a/announce") + "ee" + kInfo + "e",
         {"http://a/announce", "http://z/announce"}},
        {"leading blanks cut, empty and repeated URLs dropped, non-list tiers skipped",
         "d" + S("announce-list") + "ll" + S("  http://a/announce") + S("") + "e" +
             S("not-a-tier") + "l" + S("http://a/announce") + S("http://b/announce") + "ee" +
             kInfo + "e",
         {"http://a/announce", "http://b/announce"}},
        {"no tracker at all", "d" + kInfo + "e", {}},
        {"not a dictionary", "l" + S("http://a/announce") + "e", {}},
        {"not bencoding", "this is no torrent", {}},
        {"cut short", "d" + S("announce") + "20:http://a", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Order matters in this comparison, so it checks tier order and the place of the single
        // announce URL too.
        EXPECT_EQ(TQ::TorrentTrackersOf(c.bytes), c.urls);
    }
}

TEST(TorrentTrackers, FileThatCannotBeReadHasNone) {
    TQ::testing::TempDir dir("rrz-trackers");
    // A missing file gives an empty list, just like a torrent without trackers, so the caller
    // cannot tell them apart by the result.
    EXPECT_EQ(TQ::TorrentFileTrackers(dir / "missing.torrent"), Urls{});
    EXPECT_EQ(TQ::TorrentFileTrackers(dir.path()), Urls{});  // a directory
    TQ::testing::WriteFile(dir / "empty.torrent", "");
    EXPECT_EQ(TQ::TorrentFileTrackers(dir / "empty.torrent"), Urls{});
    // A good file in the same directory shows that the empty results above come from the files and
    // not from the path handling.
    TQ::testing::WriteFile(dir / "a.torrent",
                           "d" + S("announce") + S("http://a/announce") + kInfo + "e");
    EXPECT_EQ(TQ::TorrentFileTrackers(dir / "a.torrent"), Urls{"http://a/announce"});
}

}  // namespace
