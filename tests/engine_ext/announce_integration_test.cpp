// Announces of the patched engine as a real HTTP tracker on loopback sees them, and what the
// engine does with the tracker's answer.
#include <gtest/gtest.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "Net.h"
#include "RecordingTracker.h"
#include "Servers.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "engine_ext/engine_session.h"

namespace lt = libtorrent;
using TQ::testing::QueryValue;
using TQ::testing::RecordingTracker;
using TQ::testing::TempDir;

namespace TQ::engine_ext {
namespace {

std::vector<std::string> QueryKeys(const std::string& target) {
    std::vector<std::string> keys;
    const auto q = target.find('?');
    if (q == std::string::npos)
        return keys;
    std::size_t pos = q + 1;
    while (pos <= target.size()) {
        std::size_t end = target.find('&', pos);
        if (end == std::string::npos)
            end = target.size();
        const std::string pair = target.substr(pos, end - pos);
        keys.push_back(pair.substr(0, pair.find('=')));
        pos = end + 1;
    }
    return keys;
}

// A torrent of `size` random bytes announcing to `tracker`; the data stays in `data_dir`.
lt::add_torrent_params Torrent(const TempDir& dir, const std::string& tracker,
                               std::uint64_t size = 256 * 1024) {
    return TorrentParams(MakeDataTorrent(dir.path(), size, 7, {tracker}), dir / "dl");
}

class AnnounceTest : public ::testing::Test {
protected:
    TempDir dir_{"rrz-announce"};
    RecordingTracker tracker_;
};

TEST_F(AnnounceTest, QueryCarriesRatesVersionVipAndUidInOrder) {
    EngineSession s([](lt::settings_pack& p) {
        p.set_str(lt::settings_pack::soft_version, "1.1.1.117");
        p.set_int(lt::settings_pack::is_vip, 2);
        p.set_int(lt::settings_pack::uid, 12345);
    });
    lt::torrent_handle h = s.Add(Torrent(dir_, tracker_.AnnounceUrl()));
    ASSERT_TRUE(s.WaitUntil([&] { return !tracker_.Queries().empty(); }));

    const std::string q = tracker_.Queries().front();
    const std::vector<std::string> keys = QueryKeys(q);
    const std::vector<std::string> head = {
        "info_hash",    "peer_id",    "port",        "uploaded", "downloaded", "left",
        "corrupt",      "key",        "event",       "numwant",  "compact",    "no_peer_id",
        "downloadRate", "uploadRate", "softVersion", "vip",      "uid"};
    ASSERT_GE(keys.size(), head.size()) << q;
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + head.size()), head) << q;
    EXPECT_EQ(QueryValue(q, "event"), "started");
    EXPECT_EQ(QueryValue(q, "downloadRate"), "0");
    EXPECT_EQ(QueryValue(q, "uploadRate"), "0");
    EXPECT_EQ(QueryValue(q, "softVersion"), "1.1.1.117");
    EXPECT_EQ(QueryValue(q, "vip"), "2");
    EXPECT_EQ(QueryValue(q, "uid"), "12345");
    // plain handshakes only: no encryption support is advertised, even with the engine's
    // default encryption policy
    EXPECT_EQ(q.find("supportcrypto"), std::string::npos) << q;
    EXPECT_TRUE(s.WaitUntil([&] {
        return s.CountLogs("[wq5024]==> TRACKER_REQUEST [ url: " + tracker_.AnnounceUrl() +
                           "?info_hash=") == 1;
    }));

    // leaving the swarm asks for no peers
    s.ses().remove_torrent(h);
    ASSERT_TRUE(s.WaitUntil([&] { return tracker_.Queries().size() >= 2; }));
    const std::string stopped = tracker_.Queries()[1];
    EXPECT_EQ(QueryValue(stopped, "event"), "stopped");
    EXPECT_EQ(QueryValue(stopped, "numwant"), "0");
    EXPECT_EQ(QueryValue(stopped, "vip"), "2");
}

// Torrents that are not downloading change mode and are not announced again, even to a tracker
// that answered before.
TEST_F(AnnounceTest, PausedTorrentOrSeedChangesModeWithoutAnnouncing) {
    const struct {
        const char* name;
        bool paused;
        std::size_t announces;  // before the change, all answered
    } cases[] = {
        {"paused torrent", true, 0},
        {"seed", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTracker tracker;
        EngineSession s;
        const std::string base = dir_ / c.name;
        const std::string torrent = MakeDataTorrent(base, 256 * 1024, 7, {tracker.AnnounceUrl()});
        // the seed has its data; the paused torrent would still have everything to fetch
        lt::add_torrent_params atp = TorrentParams(torrent, base + (c.paused ? "/dl" : "/data"));
        if (c.paused) {
            atp.flags |= lt::torrent_flags::paused;
            atp.flags &= ~lt::torrent_flags::auto_managed;
        }
        lt::torrent_handle h = s.Add(std::move(atp));
        if (!c.paused) {
            ASSERT_TRUE(s.WaitForAlert([](const lt::alert* a) {
                return lt::alert_cast<lt::tracker_reply_alert>(a) != nullptr;
            }));
            ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }));
        }
        lt::settings_pack p;
        p.set_int(lt::settings_pack::is_vip, 1);
        s.ses().apply_settings(p);
        EXPECT_TRUE(s.WaitUntil(
            [&] { return s.CountLogs("[wq5024] set_url_torrent_speed_mode: full") == 1; }));
        s.Run(std::chrono::seconds(3));
        EXPECT_EQ(tracker.Queries().size(), c.announces);
    }
}

TEST_F(AnnounceTest, VipChangeReannouncesToTrackersThatAnswered) {
    // A second tracker refuses every announce, so it never answered; its retry is far off.
    RecordingTracker refusing;
    refusing.SetResponse("d14:failure reason4:nopee");
    EngineSession s([](lt::settings_pack& p) {
        p.set_bool(lt::settings_pack::announce_to_all_tiers, true);
        p.set_bool(lt::settings_pack::announce_to_all_trackers, true);
        p.set_int(lt::settings_pack::tracker_backoff, 100000);
    });
    lt::torrent_handle h =
        s.Add(TorrentParams(MakeDataTorrent(dir_.path(), 256 * 1024, 7,
                                            {tracker_.AnnounceUrl(), refusing.AnnounceUrl()}),
                            dir_ / "dl"));
    bool replied = false, refused = false;
    ASSERT_TRUE(s.WaitForAlert([&](const lt::alert* a) {
        replied = replied || lt::alert_cast<lt::tracker_reply_alert>(a) != nullptr;
        refused = refused || lt::alert_cast<lt::tracker_error_alert>(a) != nullptr;
        return replied && refused;
    }));
    ASSERT_EQ(tracker_.Queries().size(), 1u);
    ASSERT_EQ(refusing.Queries().size(), 1u);
    EXPECT_EQ(QueryValue(tracker_.Queries()[0], "vip"), "0");
    EXPECT_EQ(s.CountLogs("[wq5024] current isn't vip, so new torrent use limit speed mode"), 1u);

    auto set_vip = [&](int level) {
        lt::settings_pack p;
        p.set_int(lt::settings_pack::is_vip, level);
        s.ses().apply_settings(p);
    };
    auto updated_lines = [&] { return s.CountLogs("[wq5024] vip information updated."); };
    s.Run(std::chrono::milliseconds(200));
    const std::size_t updates_before = updated_lines();

    // limit to full: the tracker hears of the new level soon, without waiting for its interval
    set_vip(1);
    ASSERT_TRUE(s.WaitUntil([&] { return tracker_.Queries().size() >= 2; }));
    EXPECT_EQ(QueryValue(tracker_.Queries()[1], "vip"), "1");
    EXPECT_TRUE(
        s.WaitUntil([&] { return s.CountLogs("[wq5024] set_url_torrent_speed_mode: full") == 1; }));

    // one non-zero level to another runs the whole change again
    set_vip(2);
    ASSERT_TRUE(s.WaitUntil([&] { return tracker_.Queries().size() >= 3; }));
    EXPECT_EQ(QueryValue(tracker_.Queries()[2], "vip"), "2");

    // the same level again changes nothing
    set_vip(2);
    s.Run(std::chrono::seconds(3));
    EXPECT_EQ(updated_lines(), updates_before + 2);
    EXPECT_EQ(tracker_.Queries().size(), 3u);
    EXPECT_EQ(refusing.Queries().size(), 1u) << "a tracker that never answered keeps its schedule";

    // a negative level is stored as 0; going to limit mode does not announce by itself
    set_vip(-3);
    s.Run(std::chrono::seconds(3));
    EXPECT_EQ(s.ses().get_settings().get_int(lt::settings_pack::is_vip), 0);
    EXPECT_EQ(s.CountLogs("[wq5024] set_url_torrent_speed_mode: limit"), 1u);
    EXPECT_EQ(tracker_.Queries().size(), 3u);
    h.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
    ASSERT_TRUE(s.WaitUntil([&] { return tracker_.Queries().size() >= 4; }));
    EXPECT_EQ(QueryValue(tracker_.Queries()[3], "vip"), "0");
}

TEST_F(AnnounceTest, TorrentAddedWhileVipStartsInFullModeWithoutExtraAnnounce) {
    EngineSession s([](lt::settings_pack& p) { p.set_int(lt::settings_pack::is_vip, 1); });
    s.Add(Torrent(dir_, tracker_.AnnounceUrl()));
    ASSERT_TRUE(s.WaitForAlert(
        [](const lt::alert* a) { return lt::alert_cast<lt::tracker_reply_alert>(a) != nullptr; }));
    s.Run(std::chrono::seconds(3));
    EXPECT_EQ(s.CountLogs("[wq5024] current is vip, so new torrent change to full speed mode"), 1u);
    EXPECT_EQ(s.CountLogs("[wq5024] set_url_torrent_speed_mode: full"), 1u);
    ASSERT_EQ(tracker_.Queries().size(), 1u);
    EXPECT_EQ(QueryValue(tracker_.Queries()[0], "vip"), "1");
}

TEST_F(AnnounceTest, SlowTorrentShortOfPeersAnnouncesAgainAfter120Ticks) {
    // the tracker asks for an announce every half hour and lists one peer that is not there
    tracker_.SetResponse(std::string("d8:intervali1800e12:min intervali1e5:peers6:") +
                         std::string("\x7f\x00\x00\x01\x00\x01", 6) + "e");
    EngineSession s;
    lt::torrent_handle h = s.Add(Torrent(dir_, tracker_.AnnounceUrl(), 8 * 1024 * 1024));
    // a trickle from a web seed keeps the torrent downloading, far below half the limit
    TQ::testing::NginxServer web(dir_ / "data", 2 * 1024);
    h.add_url_seed(web.Url("file.bin"), 0, false);
    ASSERT_TRUE(s.WaitUntil([&] { return tracker_.Queries().size() == 1; }));
    ASSERT_TRUE(
        s.WaitUntil([&] { return tracker_.Queries().size() >= 2; }, std::chrono::seconds(240)));
    EXPECT_FALSE(h.status().is_finished);
    const std::string again = tracker_.Queries()[1];
    EXPECT_EQ(QueryValue(again, "event"), "") << again;
    EXPECT_TRUE(s.WaitUntil([&] { return s.CountLogs("low speed re-announce") == 1; }));
}

// The limit shows in the line written when the download first goes faster than it.
TEST_F(AnnounceTest, ResponseSetsSeedPolicyAndSpeedLimit) {
    // a web seed well above 100 KiB/s and the default 200 KiB/s, well below 1 MiB/s
    TQ::testing::NginxServer web(dir_ / "data", 400 * 1024);
    auto respond = [&](const std::string& keys) {
        tracker_.SetResponse("d8:intervali1800e5:peers0:" + keys + "e");
    };
    respond("13:pure bt speedi100e17:seed speed policyi2e");
    EngineSession s;
    lt::torrent_handle h = s.Add(Torrent(dir_, tracker_.AnnounceUrl(), 8 * 1024 * 1024));
    auto announce = [&] { h.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval); };
    auto limit_lines = [&] { return s.LogsWith("[wq5024] bt download rate("); };
    ASSERT_TRUE(s.WaitUntil([&] { return h.status().seed_speed_policy == 2; }));
    h.add_url_seed(web.Url("file.bin"), 0, false);

    ASSERT_TRUE(s.WaitUntil([&] { return limit_lines().size() == 1; }));
    EXPECT_NE(limit_lines()[0].find(") > limit(102400),so disable new web connection"),
              std::string::npos)
        << limit_lines()[0];

    // a higher limit than the download's rate lets web connections be made again
    respond("13:pure bt speedi1024e17:seed speed policyi1e");
    announce();
    ASSERT_TRUE(s.WaitUntil([&] { return h.status().seed_speed_policy == 1; }));
    s.Run(std::chrono::seconds(3));
    EXPECT_EQ(limit_lines().size(), 1u) << limit_lines().back();

    // a response without the keys brings back the defaults, 200 KiB/s and policy 0
    respond("");
    announce();
    EXPECT_TRUE(s.WaitUntil([&] { return h.status().seed_speed_policy == 0; }));
    ASSERT_TRUE(s.WaitUntil([&] { return limit_lines().size() == 2; }));
    EXPECT_NE(limit_lines()[1].find(") > limit(204800),so disable new web connection"),
              std::string::npos)
        << limit_lines()[1];
}

}  // namespace
}  // namespace TQ::engine_ext
