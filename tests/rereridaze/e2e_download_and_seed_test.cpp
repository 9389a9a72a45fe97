// A front-end's whole visit, with rereridaze-cli only: start the daemon, download a torrent from a
// real peer and web seeds of every kind, make it a seed, hand over to seeding mode, and let a
// second daemon on the same runtime directory carry on seeding from "seeds.pb".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Servers.h"
#include "hold_seed_fixture.h"

namespace hold_seed_test {
namespace {

using nlohmann::json;

// Slow web seeds, whether they ask for one block or a long range at a time: alone they would
// take minutes, and the peer joins once each of them has delivered.
constexpr uint64_t kWebRate = 32 * 1024;
constexpr unsigned kWebRequestsPerSecond = 4;
constexpr uint64_t kSize = 8 * 1024 * 1024;
constexpr int kPieceSize = 64 * 1024;

const char* const kWebTotals[] = {"total_web_downloaded", "total_web_downloaded_external",
                                  "total_web_downloaded_vip", "total_web_downloaded_svip"};

json StatusOf(const SeedingDaemon& daemon, const std::string& key,
              const std::vector<std::string>& session = {}) {
    std::vector<std::string> args = {"status", key, "--json"};
    args.insert(args.end(), session.begin(), session.end());
    const json j = Json(daemon.Cli(args));
    return j.contains("status") ? j["status"] : json();
}

TEST(EndToEnd, DownloadSeedHandOverAndResumeInASecondDaemon) {
    TempDir dir("rrz-e2e");
    TempDir source("rrz-e2e-src");
    TQ::testing::WriteRandomFile(source / "movie.bin", kSize, 2024);
    const auto plain =
        TQ::testing::MakeTorrent(source / "movie.bin", dir / "movie.torrent", {}, {}, kPieceSize);
    TQ::testing::OpenTracker tracker({plain.info_hash_hex});
    // The peer's copy names the tracker; the daemon is given it with the task.
    const std::string peer_torrent = dir / "movie-peer.torrent";
    ASSERT_EQ(TQ::testing::MakeTorrent(source / "movie.bin", peer_torrent, {tracker.AnnounceUrl()},
                                       {}, kPieceSize)
                  .info_hash_hex,
              plain.info_hash_hex);
    TQ::testing::NginxServer web(source.path(), kWebRate, kWebRequestsPerSecond);
    const std::string key = plain.info_hash_hex;
    const std::string save = dir / "download";
    StatReceiver stat;
    std::size_t web_requests = 0;

    {
        // One connection per web seed: the engine's default allows three.
        SeedingDaemon daemon(dir, stat, "max_web_seed_connections=4");
        ASSERT_TRUE(daemon.ready());

        const json connected = Json(daemon.Cli({"connect", "--json"}));
        const std::string token = connected.value("session", "");
        ASSERT_FALSE(token.empty()) << connected.dump();
        const std::vector<std::string> session = {"--session", token};

        std::vector<std::string> add = {
            "add",        plain.path,           "--save",          save,
            "--resume",   dir / "movie.resume", "--tracker",       tracker.AnnounceUrl(),
            "--web-seed", web.Url("movie.bin"), "--external-seed", web.Url("movie.bin"),
            "--vip-seed", web.Url("movie.bin"), "--svip-seed",     web.Url("movie.bin"),
            "--json"};
        add.insert(add.end(), session.begin(), session.end());
        const json added = Json(daemon.Cli(add));
        ASSERT_EQ(added.value("code", -1), 0) << added.dump();
        ASSERT_EQ(added.value("task_key", ""), key);

        json status;
        ASSERT_TRUE(TQ::testing::WaitUntil(
            [&] {
                status = StatusOf(daemon, key, session);
                for (const char* total : kWebTotals) {
                    if (status.value(total, 0LL) <= 0)
                        return false;
                }
                return true;
            },
            60s, std::chrono::milliseconds(500)))
            << status.dump();
        TQ::testing::Aria2Seeder peer(peer_torrent, source.path());

        const CliRun watched = daemon.Cli({"watch", key, "--interval", "500", "--session", token});
        ASSERT_EQ(watched.code, 0) << watched.out;
        EXPECT_NE(watched.out.find("100.0%"), std::string::npos) << watched.out;
        EXPECT_EQ(TQ::testing::ReadFile(save + "/movie.bin"),
                  TQ::testing::ReadFile(source / "movie.bin"));

        const json done = StatusOf(daemon, key, session);
        ASSERT_TRUE(done.is_object());
        EXPECT_EQ(done.value("progress", 0.0), 1.0);
        long long web_total = 0;
        for (const char* total : kWebTotals)
            web_total += done.value(total, 0LL);
        // The rest came from the peer.
        EXPECT_LT(web_total, static_cast<long long>(kSize) / 2) << done.dump();

        ASSERT_EQ(daemon.Cli({"seed", key, "--session", token}).code, 0);
        ORBIVEX_NAMESPACE::KVSeeds seeds;
        ASSERT_TRUE(TQ::ReadSeedFile(dir / "seeds.pb", seeds));
        ASSERT_EQ(seeds.seeds_size(), 1);
        EXPECT_EQ(seeds.seeds(0).task().save_path(), TQ::testing::DaemonPath(save));

        ASSERT_EQ(daemon.Cli({"keep-seed"}).code, 0);
        ASSERT_TRUE(WaitForHoldSeeds(stat, 1));
        EXPECT_EQ(HoldSeeds(stat)[0].query, "status=1&time=0&seed=1&upload_byte=0&join_seed=0");
        EXPECT_TRUE(daemon.process().Running());

        ASSERT_EQ(daemon.Cli({"exit"}).code, 0);
        EXPECT_EQ(daemon.WaitCode(), 0);
        web_requests = web.AccessLog().size();
    }

    // The first daemon and its peer are gone; the web seeds stay up and must not be asked again.
    SeedingDaemon second(dir, stat);
    ASSERT_TRUE(second.ready());
    json resumed;
    ASSERT_TRUE(TQ::testing::WaitUntil(
        [&] {
            resumed = StatusOf(second, key);
            return resumed.value("state", 0) == 5;  // seeding
        },
        60s, std::chrono::milliseconds(500)))
        << resumed.dump() << second.Log();
    EXPECT_EQ(resumed.value("progress", 0.0), 1.0);
    EXPECT_EQ(resumed.value("total_payload_download", -1LL), 0);

    // A new peer can fetch the whole file from the second daemon alone.
    TempDir fetched("rrz-e2e-leech");
    TQ::testing::Aria2Seeder leecher(peer_torrent, fetched.path());
    EXPECT_TRUE(TQ::testing::WaitUntil(
        [&] {
            return TQ::testing::ReadFile(fetched / "movie.bin") ==
                   TQ::testing::ReadFile(source / "movie.bin");
        },
        90s, std::chrono::milliseconds(500)))
        << TQ::testing::ReadFile(leecher.log_path());
    EXPECT_EQ(StatusOf(second, key).value("total_payload_download", -1LL), 0);
    EXPECT_EQ(web.AccessLog().size(), web_requests);

    ASSERT_EQ(second.Cli({"exit"}).code, 0);
    EXPECT_EQ(second.WaitCode(), 0);
    EXPECT_EQ(HoldSeeds(stat).size(), 1u);
}

}  // namespace
}  // namespace hold_seed_test
