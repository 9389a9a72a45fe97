// Web seed arbitration with a real BitTorrent peer (aria2, through opentracker) and real web
// seeds (nginx), all on loopback.
#include <gtest/gtest.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "Servers.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "engine_ext/engine_session.h"

namespace lt = libtorrent;
using TQ::testing::TempDir;

namespace TQ::engine_ext {
namespace {

constexpr std::uint64_t kSize = 24 * 1024 * 1024;
// The peer alone is well above the default limit of 200 KiB/s; each web seed well below it.
constexpr std::uint64_t kPeerRate = 1024 * 1024;
constexpr std::uint64_t kWebRate = 48 * 1024;

class ArbitrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "data/copy");
        TQ::testing::WriteRandomFile(dir_ / "data/file.bin", kSize, 21);
        std::filesystem::copy_file(dir_ / "data/file.bin", dir_ / "data/copy/file.bin");
        // the info-hash does not depend on the trackers: whitelist it, then name the tracker
        const std::string hash =
            TQ::testing::MakeTorrent(dir_ / "data/file.bin", dir_ / "plain.torrent").info_hash_hex;
        tracker_ = std::make_unique<TQ::testing::OpenTracker>(std::vector<std::string>{hash});
        made_ = TQ::testing::MakeTorrent(dir_ / "data/file.bin", dir_ / "t.torrent",
                                         {tracker_->AnnounceUrl()});
        ASSERT_EQ(made_.info_hash_hex, hash);
        ti_ = std::make_shared<lt::torrent_info>(made_.path);
        web_ = std::make_unique<TQ::testing::NginxServer>(dir_ / "data", kWebRate);
        seeder_ = std::make_unique<TQ::testing::Aria2Seeder>(made_.path, dir_ / "data", kPeerRate);
    }

    // Downloads the torrent with two web seeds (an ordinary and a VIP one) beside the peer.
    void Download(EngineSession& s) {
        lt::add_torrent_params atp;
        atp.ti = ti_;
        atp.save_path = dir_ / "dl";
        lt::torrent_handle h = s.Add(std::move(atp));
        h.add_url_seed(web_->Url("file.bin"), 0, false);
        h.add_url_seed(web_->Url("copy/file.bin"), 3, false);
        ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }, std::chrono::seconds(120)))
            << "progress " << h.status().progress;
        st_ = h.status();
    }

    TempDir dir_{"rrz-arbitration"};
    TQ::testing::MadeTorrent made_;
    std::shared_ptr<lt::torrent_info> ti_;
    std::unique_ptr<TQ::testing::OpenTracker> tracker_;
    std::unique_ptr<TQ::testing::NginxServer> web_;
    std::unique_ptr<TQ::testing::Aria2Seeder> seeder_;
    lt::torrent_status st_;
};

TEST_F(ArbitrationTest, LimitModeDropsWebConnectionsWhileThePeerIsFastEnough) {
    EngineSession s;
    Download(s);
    EXPECT_GE(st_.outgoing_bt_connections, 1);
    EXPECT_GE(s.CountLogs(") > limit(204800),so disable new web connection"), 1u);
    const std::size_t chosen = s.CountLogs("[wq5024] choosed one web seed [");
    const std::size_t dropped = s.CountLogs("[wq5024] disconnect one web seed: [");
    EXPECT_GE(dropped, 1u);
    EXPECT_EQ(chosen, dropped);
    EXPECT_GE(s.CountLogs("disconnect one web connection when bt speed is enough"), 2 * dropped);
    // each choice is carried out before the next one is made: one drop per tick
    std::string pending;
    for (const std::string& line : s.Logs()) {
        if (line.find("[wq5024] choosed one web seed [") != std::string::npos) {
            EXPECT_TRUE(pending.empty()) << "two choices in one tick: " << line;
            pending = line.substr(line.find('[', 10));
            pending = pending.substr(0, pending.find(']') + 1);
        } else if (line.find("[wq5024] disconnect one web seed: ") != std::string::npos) {
            EXPECT_NE(line.find(pending), std::string::npos) << line;
            pending.clear();
        }
    }
}

TEST_F(ArbitrationTest, FullModeKeepsWebConnections) {
    EngineSession s([](lt::settings_pack& p) { p.set_int(lt::settings_pack::is_vip, 1); });
    Download(s);
    EXPECT_EQ(s.CountLogs("so disable new web connection"), 0u);
    EXPECT_EQ(s.CountLogs("[wq5024] choosed one web seed"), 0u);
    EXPECT_EQ(s.CountLogs("[wq5024] disconnect one web seed"), 0u);
    // both kinds of web seed delivered data the whole time
    EXPECT_GT(st_.total_web_downloaded, 0);
    EXPECT_GT(st_.total_web_downloaded_vip, 0);
}

}  // namespace
}  // namespace TQ::engine_ext
