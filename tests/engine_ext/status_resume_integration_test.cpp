// Completion time, flush flag and seed-mode checks of the patched engine, with a real web seed.
#include <gtest/gtest.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "Servers.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "engine_ext/engine_session.h"

namespace lt = libtorrent;
using TQ::testing::TempDir;

namespace TQ::engine_ext {
namespace {

constexpr std::uint64_t kSize = 512 * 1024;

class StatusResumeTest : public ::testing::Test {
protected:
    void SetUp() override { torrent_ = MakeDataTorrent(dir_.path(), kSize, 31); }

    lt::add_torrent_params Params(const std::string& save_path) const {
        return TorrentParams(torrent_, save_path);
    }

    // Waits for the torrent's check and returns what its alert says of the seed's files.
    static bool CheckedSeedFilesValid(EngineSession& s, const lt::torrent_handle& h) {
        bool valid = false;
        EXPECT_TRUE(s.WaitForAlert([&](const lt::alert* a) {
            const auto* c = lt::alert_cast<lt::torrent_checked_alert>(a);
            if (c == nullptr || c->handle != h)
                return false;
            valid = c->seed_files_valid;
            return true;
        }));
        return valid;
    }

    TempDir dir_{"rrz-status"};
    std::string torrent_;
};

TEST_F(StatusResumeTest, FirstCompletionSurvivesARestartAndAFailedRecheckClearsIt) {
    TQ::testing::NginxServer web(dir_ / "data");
    lt::entry resume;
    std::int64_t first = 0;
    {
        EngineSession s;
        lt::torrent_handle h = s.Add(Params(dir_ / "dl"));
        EXPECT_EQ(h.status().first_completed_time, 0);
        h.add_url_seed(web.Url("file.bin"), 0, false);
        ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }));
        const lt::torrent_status st = h.status();
        first = st.first_completed_time;
        EXPECT_GT(first, 0);
        EXPECT_LE(std::llabs(first - st.completed_time), 1);
        // the finished torrent's files are released (flushed) shortly after
        EXPECT_TRUE(s.WaitUntil([&] { return h.status().files_flushed != 0; }));
        resume = SaveResume(s, h);
        ASSERT_NE(resume.find_key("first_completed_time"), nullptr);
        EXPECT_EQ(resume["first_completed_time"].integer(), first);
    }

    EngineSession s;
    lt::torrent_handle h = s.Add(FromResume(resume));
    ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }));
    EXPECT_EQ(h.status().first_completed_time, first);

    // pausing and finishing again keeps the first time
    h.pause();
    h.resume();
    s.Run(std::chrono::seconds(2));
    EXPECT_EQ(h.status().first_completed_time, first);

    // a recheck that finds data missing forgets the first completion
    std::filesystem::remove(dir_ / "dl/file.bin");
    h.force_recheck();
    ASSERT_TRUE(s.WaitUntil([&] {
        const lt::torrent_status st = h.status();
        return st.state == lt::torrent_status::downloading && st.num_pieces == 0;
    }));
    EXPECT_EQ(h.status().first_completed_time, 0);

    // finishing again sets a new time
    h.add_url_seed(web.Url("file.bin"), 0, false);
    ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }));
    EXPECT_GE(h.status().first_completed_time, first);
}

TEST_F(StatusResumeTest, FirstCompletionBeforeTheAddedTimeLoadsAsTheAddedTime) {
    lt::add_torrent_params atp = Params(dir_ / "data");
    const std::time_t now = std::time(nullptr);
    atp.added_time = now - 100;
    atp.completed_time = now - 50;
    atp.first_completed_time = now - 1000;
    lt::add_torrent_params back = FromResume(lt::write_resume_data(atp));
    EXPECT_EQ(back.first_completed_time, now - 1000);

    EngineSession s;
    lt::torrent_handle h = s.Add(std::move(back));
    ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }));
    EXPECT_EQ(h.status().first_completed_time, now - 100);
}

TEST_F(StatusResumeTest, NoWebSeedsMeansZeroWebFields) {
    EngineSession s;
    lt::torrent_handle h = s.Add(Params(dir_ / "data"));
    ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }));
    const lt::torrent_status st = h.status();
    EXPECT_EQ(st.web_total_download, 0);
    EXPECT_EQ(st.web_total_payload_download, 0);
    EXPECT_EQ(st.total_web_downloaded + st.total_web_downloaded_external +
                  st.total_web_downloaded_vip + st.total_web_downloaded_svip,
              0);
    EXPECT_EQ(st.web_download_payload_rate + st.external_download_payload_rate +
                  st.vip_download_payload_rate + st.svip_download_payload_rate,
              0);
    EXPECT_EQ(st.file_split, 0);
    EXPECT_EQ(st.outgoing_bt_connections, 0);
    EXPECT_EQ(st.seed_speed_policy, 0);
}

TEST_F(StatusResumeTest, SeedModeCheckConfirmsTheFiles) {
    const struct {
        const char* name;
        bool seed_mode;
        bool data_present;
        bool disable_seed_download;
        bool valid;
    } cases[] = {
        {"seed with its data", true, true, true, true},
        {"seed without its data", true, false, true, false},
        {"seed without its data, stock shortcut", true, false, false, false},
        {"download without data", false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineSession s([&](lt::settings_pack& p) {
            p.set_bool(lt::settings_pack::disable_seed_download, c.disable_seed_download);
        });
        lt::add_torrent_params atp =
            Params(c.data_present ? dir_.path() + "/data" : dir_ / (std::string("e-") + c.name));
        if (c.seed_mode)
            atp.flags |= lt::torrent_flags::seed_mode;
        lt::torrent_handle h = s.Add(std::move(atp));
        EXPECT_EQ(CheckedSeedFilesValid(s, h), c.valid);
        const lt::torrent_status st = h.status();
        EXPECT_EQ(st.num_pieces == st.pieces.size() && st.num_pieces > 0, c.data_present);
    }
}

TEST(SessionDiagnostics, PeerCountsAreLoggedInPeerProportionalModeOnly) {
    for (const int mode : {lt::settings_pack::prefer_tcp, lt::settings_pack::peer_proportional}) {
        SCOPED_TRACE(mode);
        EngineSession s([&](lt::settings_pack& p) {
            p.set_int(lt::settings_pack::mixed_mode_algorithm, mode);
        });
        s.Run(std::chrono::seconds(3));
        const std::size_t lines = s.CountLogs("[wq5024] current peers, tcp(d:0,u:0),udp(d:0,u:0)");
        if (mode == lt::settings_pack::peer_proportional) {
            EXPECT_GE(lines, 1u);
        } else {
            EXPECT_EQ(lines, 0u);
        }
    }
}

}  // namespace
}  // namespace TQ::engine_ext
