// Which torrents with no peers keep the engine's once-a-second tick. Each tick marks resume
// data as needing a save, so a torrent that still ticks shows it again within a second of a save.
#include <gtest/gtest.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "TempDir.h"
#include "engine_ext/engine_session.h"

namespace lt = libtorrent;
using TQ::testing::ReadFile;
using TQ::testing::TempDir;
using namespace std::chrono_literals;

namespace TQ::engine_ext {
namespace {

constexpr std::uint64_t kSize = 1024 * 1024;
// seconds a torrent must stay below the inactive rates before it counts as inactive
constexpr int kInactiveAfter = 1;

std::function<void(lt::settings_pack&)> Idle(bool count_slow) {
    return [count_slow](lt::settings_pack& p) {
        p.set_bool(lt::settings_pack::dont_count_slow_torrents, count_slow);
        p.set_int(lt::settings_pack::auto_manage_startup, kInactiveAfter);
    };
}

// Whether the torrent still ticks once it has had time to turn inactive: a save clears the
// engine's "needs saving" flag, and a tick raises it again within a second. A torrent that stays
// quiet through one of a few tries has left the tick (a loaded machine may take longer to get
// there).
bool StillTicks(EngineSession& s, const lt::torrent_handle& h) {
    s.Run(std::chrono::seconds(kInactiveAfter + 2));
    for (int attempt = 0; attempt < 4; ++attempt) {
        h.save_resume_data();
        EXPECT_TRUE(s.WaitForAlert(
            [](const lt::alert* a) { return lt::alert_cast<lt::save_resume_data_alert>(a); }));
        s.Run(2500ms);
        if (!h.status().need_save_resume)
            return false;
    }
    return true;
}

class IdleTickTest : public ::testing::Test {
protected:
    void SetUp() override { torrent_ = MakeDataTorrent(dir_.path(), kSize, 43); }

    TempDir dir_{"rrz-idle-tick"};
    std::string torrent_;
};

TEST_F(IdleTickTest, OnlyUnfinishedTorrentsKeepTickingWhenSlowTorrentsDoNotCount) {
    struct Case {
        const char* name;
        const char* dir;
        bool finished;
        bool count_slow;  // dont_count_slow_torrents
        bool ticks;
    };
    const Case cases[] = {
        {"seed, slow torrents not counted", "data", true, false, false},
        {"seed, slow torrents counted", "data", true, true, false},
        // a slow download's trackers are asked for more peers on the tick
        {"download, slow torrents not counted", "dl1", false, false, true},
        {"download, slow torrents counted", "dl2", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineSession s(Idle(c.count_slow));
        lt::torrent_handle h = s.Add(TorrentParams(torrent_, dir_ / c.dir));
        ASSERT_TRUE(s.WaitUntil([&] {
            const auto st = h.status();
            return st.state ==
                   (c.finished ? lt::torrent_status::seeding : lt::torrent_status::downloading);
        }));
        EXPECT_EQ(StillTicks(s, h), c.ticks);
    }
}

TEST_F(IdleTickTest, SleepingSeedServesAPeerThatComes) {
    EngineSession seeder(Idle(false));
    lt::torrent_handle seed = seeder.Add(TorrentParams(torrent_, dir_ / "data"));
    ASSERT_TRUE(seeder.WaitUntil([&] { return seed.status().is_seeding; }));
    ASSERT_FALSE(StillTicks(seeder, seed));

    EngineSession s;
    lt::torrent_handle h = s.Add(TorrentParams(torrent_, dir_ / "dl"));
    h.connect_peer({lt::make_address("127.0.0.1"), seeder.ses().listen_port()});
    ASSERT_TRUE(s.WaitUntil([&] {
        seeder.Run(10ms);
        return h.status().is_seeding;
    }));
    EXPECT_TRUE(ReadFile(dir_ / "dl/file.bin") == ReadFile(dir_ / "data/file.bin"));
}

}  // namespace
}  // namespace TQ::engine_ext
