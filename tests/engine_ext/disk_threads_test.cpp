// The patched engine's disk threads while idle: asleep until there is work, and gone when fewer
// are wanted or the session ends.
#include <gtest/gtest.h>

#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "engine_ext/engine_session.h"

namespace lt = libtorrent;

namespace TQ::engine_ext {
namespace {

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Voluntary context switches (sleeps that ended) of this process's disk and hash threads, by
// thread id.
std::map<long, long> DiskThreadWakeups() {
    std::map<long, long> out;
    DIR* d = ::opendir("/proc/self/task");
    if (d == nullptr)
        return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        const std::string name = ReadFirstLine(dir + "/comm");
        if (name != "lt-disk" && name != "lt-hash")
            continue;
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);) {
            const std::string key = "voluntary_ctxt_switches:";
            if (line.compare(0, key.size(), key) == 0)
                out[std::stol(e->d_name)] = std::stol(line.substr(key.size()));
        }
    }
    ::closedir(d);
    return out;
}

// A session whose disk threads have checked a few torrents and then have nothing to do.
struct CheckedSession {
    TQ::testing::TempDir root{"rrz-disk-threads"};
    EngineSession s{[](lt::settings_pack& p) {
        p.set_int(lt::settings_pack::aio_threads, 4);
        p.set_int(lt::settings_pack::hashing_threads, 2);
    }};

    CheckedSession() {
        std::vector<lt::torrent_handle> handles;
        for (std::uint32_t i = 0; i < 6; ++i) {
            const std::string dir = root.path() + "/t" + std::to_string(i);
            handles.push_back(
                s.Add(TorrentParams(MakeDataTorrent(dir, 256 * 1024, 40 + i), dir + "/data")));
        }
        for (const auto& h : handles)
            EXPECT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }));
    }
};

TEST(DiskThreads, IdleThreadsSleepUntilThereIsWork) {
    CheckedSession c;
    const auto before = DiskThreadWakeups();
    ASSERT_FALSE(before.empty()) << "checking the torrents started no disk thread";
    c.s.Run(std::chrono::seconds(3));
    const auto after = DiskThreadWakeups();
    long wakeups = 0;
    for (const auto& [tid, count] : after) {
        if (auto it = before.find(tid); it != before.end())
            wakeups += count - it->second;
    }
    // a thread that looked at its queue every second would have woken about three times
    EXPECT_LT(wakeups, static_cast<long>(before.size()))
        << before.size() << " idle disk threads woke " << wakeups << " times in 3 s";
    // the session ends with its threads asleep (a lost wake-up would hang here)
}

TEST(DiskThreads, IdleThreadsLeaveWhenNoneAreWanted) {
    CheckedSession c;
    ASSERT_FALSE(DiskThreadWakeups().empty());
    lt::settings_pack p;
    p.set_int(lt::settings_pack::aio_threads, 0);
    p.set_int(lt::settings_pack::hashing_threads, 0);
    c.s.ses().apply_settings(p);
    EXPECT_TRUE(c.s.WaitUntil([] { return DiskThreadWakeups().empty(); }, std::chrono::seconds(20)))
        << DiskThreadWakeups().size() << " disk threads still running";
}

}  // namespace
}  // namespace TQ::engine_ext
