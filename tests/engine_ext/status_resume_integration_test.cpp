// Completion time, flush flag and seed-mode checks of the patched engine, with a real web seed.
#include <gtest/gtest.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// Takes the torrent's status the moment the engine posts an alert of one type, on the engine's
// own thread and thus before anything that alert's step left pending has run.
class StatusAtAlert final : public lt::plugin {
public:
    explicit StatusAtAlert(int alert_type) : type_(alert_type) {}
    lt::feature_flags_t implemented_features() override { return alert_feature; }
    void on_alert(lt::alert const* a) override {
        if (a->type() != type_)
            return;
        // a status call made on the engine's thread runs in place
        lt::torrent_status st = static_cast<lt::torrent_alert const*>(a)->handle.status();
        std::lock_guard<std::mutex> l(mutex_);
        taken_.push_back(std::move(st));
    }
    std::vector<lt::torrent_status> Taken() const {
        std::lock_guard<std::mutex> l(mutex_);
        return taken_;
    }

private:
    const int type_;
    mutable std::mutex mutex_;
    std::vector<lt::torrent_status> taken_;
};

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
        // the engine declares alert_type without defining it: pass a copy, not a reference
        auto at_finish =
            std::make_shared<StatusAtAlert>(int{lt::torrent_finished_alert::alert_type});
        s.ses().add_extension(at_finish);
        // all but the last piece first, so that the torrent can finish a second time
        lt::add_torrent_params atp = Params(dir_ / "dl");
        const int pieces = atp.ti->num_pieces();
        atp.piece_priorities.assign(static_cast<std::size_t>(pieces), lt::default_priority);
        atp.piece_priorities.back() = lt::dont_download;
        lt::torrent_handle h = s.Add(std::move(atp));
        ASSERT_TRUE(
            s.WaitUntil([&] { return h.status().state == lt::torrent_status::downloading; }));
        EXPECT_EQ(h.status().first_completed_time, 0);
        EXPECT_EQ(h.status().files_flushed, 0) << "nothing finished, nothing flushed";

        h.add_url_seed(web.Url("file.bin"), 0, false);
        ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_finished; }));
        lt::torrent_status st = h.status();
        EXPECT_FALSE(st.is_seeding);
        first = st.first_completed_time;
        EXPECT_GT(first, 0);
        EXPECT_LE(std::llabs(first - st.completed_time), 1);
        // the finished torrent's files are released (flushed) shortly after
        EXPECT_TRUE(s.WaitUntil([&] { return h.status().files_flushed != 0; }));

        // a second finish, in a later second, keeps the first time and flushes again
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        h.piece_priority(lt::piece_index_t(pieces - 1), lt::default_priority);
        ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }));
        EXPECT_EQ(h.status().first_completed_time, first);
        EXPECT_TRUE(s.WaitUntil([&] { return h.status().files_flushed != 0; }));
        const std::vector<lt::torrent_status> finishes = at_finish->Taken();
        ASSERT_EQ(finishes.size(), 2u);
        for (const lt::torrent_status& f : finishes)
            EXPECT_EQ(f.files_flushed, 0) << "each finish starts unflushed";

        resume = SaveResume(s, h);
        ASSERT_NE(resume.find_key("first_completed_time"), nullptr);
        EXPECT_EQ(resume["first_completed_time"].integer(), first);
    }

    EngineSession s;
    lt::torrent_handle h = s.Add(FromResume(resume));
    ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }));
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
    EXPECT_GT(h.status().first_completed_time, first);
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

// With disable_seed_download a seed-mode torrent has no piece until its check has seen the files;
// the engine's own shortcut has them all at once and takes them back after a failed check.
TEST_F(StatusResumeTest, SeedModeCheckConfirmsTheFiles) {
    const struct {
        const char* name;
        bool seed_mode;
        bool data_present;
        bool disable_seed_download;
        bool all_before_check;
        bool valid;
    } cases[] = {
        {"seed with its data", true, true, true, false, true},
        {"seed without its data", true, false, true, false, false},
        {"seed with its data, stock shortcut", true, true, false, true, true},
        {"seed without its data, stock shortcut", true, false, false, true, false},
        {"download without data", false, false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineSession s([&](lt::settings_pack& p) {
            p.set_bool(lt::settings_pack::disable_seed_download, c.disable_seed_download);
        });
        // the check's result comes back after the add has returned
        auto at_add = std::make_shared<StatusAtAlert>(int{lt::add_torrent_alert::alert_type});
        s.ses().add_extension(at_add);
        lt::add_torrent_params atp =
            Params(c.data_present ? dir_.path() + "/data" : dir_ / (std::string("e-") + c.name));
        if (c.seed_mode)
            atp.flags |= lt::torrent_flags::seed_mode;
        lt::torrent_handle h = s.Add(std::move(atp));
        EXPECT_EQ(CheckedSeedFilesValid(s, h), c.valid);

        const std::vector<lt::torrent_status> added = at_add->Taken();
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].state, lt::torrent_status::checking_resume_data);
        // num_pieces counts every piece of a seed-mode torrent; the bitfield tells
        const int pieces = h.torrent_file()->num_pieces();
        EXPECT_EQ(added[0].pieces.count(), c.all_before_check ? pieces : 0);
        const lt::torrent_status st = h.status();
        EXPECT_EQ(st.pieces.count(), c.data_present ? pieces : 0);
        EXPECT_EQ(st.num_pieces, c.data_present ? pieces : 0);
    }
}

// Two connections this torrent made and one a peer made to it, beside a web seed connection:
// only the two count, and they stay counted once closed.
TEST_F(StatusResumeTest, OnlyOutgoingBitTorrentConnectionsAreCounted) {
    auto tcp_only = [](lt::settings_pack& p) {
        p.set_bool(lt::settings_pack::enable_outgoing_utp, false);
        p.set_bool(lt::settings_pack::enable_incoming_utp, false);
    };
    auto local = [](EngineSession& s) {
        return lt::tcp::endpoint(lt::make_address("127.0.0.1"), s.ses().listen_port());
    };
    auto connections = [](const lt::torrent_handle& h, bool web, bool outgoing) {
        std::vector<lt::peer_info> peers;
        h.get_peer_info(peers);
        return std::count_if(peers.begin(), peers.end(), [&](const lt::peer_info& p) {
            return (p.connection_type == lt::peer_info::web_seed) == web &&
                   bool(p.flags & lt::peer_info::local_connection) == outgoing &&
                   !(p.flags & lt::peer_info::connecting);
        });
    };
    EngineSession seed1(tcp_only), seed2(tcp_only), leech(tcp_only), s(tcp_only);
    for (EngineSession* seed : {&seed1, &seed2}) {
        lt::torrent_handle h = seed->Add(Params(dir_ / "data"));
        ASSERT_TRUE(seed->WaitUntil([&] { return h.status().is_seeding; }));
    }
    // a slow web seed keeps its connection open while the peers come and go
    TQ::testing::NginxServer web(dir_ / "data", 2 * 1024);
    lt::torrent_handle h = s.Add(Params(dir_ / "dl"));
    h.add_url_seed(web.Url("file.bin"), 0, false);
    ASSERT_TRUE(s.WaitUntil([&] { return connections(h, true, true) == 1; }));
    lt::torrent_handle incoming = leech.Add(Params(dir_ / "leech"));
    incoming.connect_peer(local(s));
    ASSERT_TRUE(s.WaitUntil([&] { return connections(h, false, false) == 1; }));

    h.connect_peer(local(seed1));
    h.connect_peer(local(seed2));
    ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }));
    // a finished torrent closes its connections to seeds
    ASSERT_TRUE(s.WaitUntil([&] { return connections(h, false, true) == 0; }));
    EXPECT_EQ(h.status().outgoing_bt_connections, 2);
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
