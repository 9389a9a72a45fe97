// Seeding mode of the daemon binary and its hold-seed reports, seen by a local statistics
// receiver: what each way into and out of seeding mode sends, and what nothing else sends.
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RecordingTracker.h"
#include "Servers.h"
#include "hold_seed_fixture.h"

namespace hold_seed_test {
namespace {

namespace ip = boost::asio::ip;
using Clock = std::chrono::steady_clock;
using TQ::testing::Ask;

// A client that holds a connection open without sending anything.
class IdleClient {
public:
    // Takes the port from the runtime descriptor and connects over loopback; a refused connection
    // throws. EXPECT is used because gtest's fatal assertions cannot be used in a constructor. The
    // connection lasts as long as the object, so a test's scope decides when the client leaves.
    explicit IdleClient(const std::string& runtime) {
        TQ::RuntimeInfo info;
        EXPECT_TRUE(TQ::ReadRuntimeDescriptor(runtime, info));
        socket_.connect(ip::tcp::endpoint(ip::make_address("127.0.0.1"), info.port));
    }

private:
    // Declared before the socket, which is built on it and has to be destroyed first.
    boost::asio::io_context io_;
    ip::tcp::socket socket_{io_};
};

// Reduces the reports to their status numbers, so a test can compare the whole sequence at once; a
// missing, extra or misplaced report then fails the same assertion.
std::vector<long long> Statuses(const std::vector<HoldSeed>& reports) {
    std::vector<long long> out;
    for (const auto& r : reports)
        out.push_back(r.status());
    return out;
}

// Whole seconds, rounded down: 2.9 s gives 2. The tests that compare this with a reported time
// leave a margin of 2 for that reason.
long long SecondsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t).count();
}

// Walks through one full round: keep-seed sends status 1 with the number of seeds, an arriving
// client ends seeding mode with status 2, and a later exit adds no report.
TEST(HoldSeed, KeepSeedReportsTheSeedsUntilAClientComesBack) {
    TempDir dir("rrz-hold");
    WriteSeeds(dir, {MakeFinished(dir, "a", 40000), MakeFinished(dir, "b", 50000),
                     MakeFinished(dir, "c", 60000)});
    StatReceiver stat;
    SeedingDaemon daemon(dir, stat);
    ASSERT_TRUE(daemon.ready());

    ASSERT_EQ(daemon.Cli({"keep-seed"}).code, 0);
    ASSERT_TRUE(WaitForHoldSeeds(stat, 1));
    // Taken once the first report has arrived, so the daemon's own clock may already be slightly
    // ahead of this one.
    const auto seeding_since = Clock::now();
    // The whole query is compared, which also fixes the order of its fields.
    EXPECT_EQ(HoldSeeds(stat)[0].query, "status=1&time=0&seed=3&upload_byte=0&join_seed=0");

    // Past tick 20, where an idle daemon leaves: nobody is connected, the seeds keep it.
    std::this_thread::sleep_for(24s);
    EXPECT_TRUE(daemon.process().Running());
    // Still one report: seeding mode does not send again at intervals.
    EXPECT_EQ(HoldSeeds(stat).size(), 1u);

    {
        // Read before the client connects, so it is the lower bound for the reported time; the
        // upper bound is read after the report has arrived. With 24 here, any time from 22 up
        // passes the first check.
        const auto connected_after = SecondsSince(seeding_since);
        IdleClient client(daemon.runtime());
        ASSERT_TRUE(WaitForHoldSeeds(stat, 2));
        const HoldSeed back = HoldSeeds(stat)[1];
        EXPECT_EQ(back.status(), 2);
        EXPECT_GE(back.values.at("time"), connected_after - 2);
        EXPECT_LE(back.values.at("time"), SecondsSince(seeding_since) + 2);
        EXPECT_EQ(back.values.at("seed"), 3);
        EXPECT_EQ(back.values.at("upload_byte"), 0);
        EXPECT_EQ(back.values.at("join_seed"), 0);
        // Seeding mode is over: a second tick with the client there sends nothing more.
        std::this_thread::sleep_for(3s);
    }
    // Serving again, so an exit request carries no report.
    ASSERT_EQ(daemon.Cli({"exit"}).code, 0);
    EXPECT_EQ(daemon.WaitCode(), 0);
    // Checked after the process has ended, so a report sent during the exit would show up here as
    // a third entry.
    EXPECT_EQ(Statuses(HoldSeeds(stat)), (std::vector<long long>{1, 2}));
}

TEST(HoldSeed, NothingIsSentOutsideSeedingMode) {
    struct Case {
        const char* name;
        bool with_seed;
        std::optional<Ask> ask;  // none: the CLI command below instead
        const char* cli;
        // The exit code of the daemon itself. The CLI command that triggers the exit has to return
        // 0 in each case that uses one.
        int code;
    };
    // A case sets ask, or cli, or neither. The last one sets neither and waits for the daemon to
    // leave by itself, which gives code 1 where the others give 0. With an empty store, keep-seed
    // ends the process instead of entering seeding mode.
    const std::array<Case, 6> cases{{
        {"exit event with seeds", true, std::nullopt, "exit", 0},
        {"shutdown with seeds", true, Ask::kShutdown, nullptr, 0},
        {"upgrade with seeds", true, Ask::kUpgrade, nullptr, 0},
        {"uninstall with seeds", true, Ask::kUninstall, nullptr, 0},
        {"keep-seed with an empty store", false, std::nullopt, "keep-seed", 0},
        {"idle exit", false, std::nullopt, nullptr, 1},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("rrz-hold");
        if (c.with_seed)
            WriteSeeds(dir, {MakeFinished(dir, "a", 40000)});
        StatReceiver stat;
        SeedingDaemon daemon(dir, stat);
        ASSERT_TRUE(daemon.ready());
        // Declared outside the if, so that the asking process object outlives the wait for the
        // daemon's exit.
        std::unique_ptr<ChildProcess> asked;
        if (c.ask)
            asked = daemon.Ask(*c.ask);
        if (c.cli != nullptr) {
            ASSERT_EQ(daemon.Cli({c.cli}).code, 0);
        }
        EXPECT_EQ(daemon.WaitCode(), c.code);
        // The last flush ran before the process ended.
        EXPECT_TRUE(stat.Requests().empty());
        // This is the log text that LastSeedReleasedEndsTheProcessWithStatus3 expects to find, so
        // its absence shows that the closing report was not even attempted.
        EXPECT_EQ(daemon.Log().find("发送所有做种任务结束统计"), std::string::npos);
    }
}

// Status 4 has to be uploaded while the main loop still runs, not by a flush after it. Holding
// back the receiver's answer stretches that moment long enough to observe it.
TEST(HoldSeed, ShutdownWhileSeedingIsUploadedBeforeTheLoopEnds) {
    TempDir dir("rrz-hold");
    WriteSeeds(dir, {MakeFinished(dir, "a", 40000), MakeFinished(dir, "b", 50000)});
    StatReceiver stat;
    SeedingDaemon daemon(dir, stat);
    ASSERT_TRUE(daemon.ready());
    ASSERT_EQ(daemon.Cli({"keep-seed"}).code, 0);
    ASSERT_TRUE(stat.WaitForRequests(1));

    // The receiver keeps the upload waiting: the daemon must still be inside its main loop.
    stat.Hold(true);
    const auto asked = daemon.Ask(Ask::kShutdown);
    // Both observations go into variables, and the receiver is released before anything is
    // asserted. A failing ASSERT leaves the test at once, which would otherwise happen with the
    // upload still held.
    const bool arrived = stat.WaitForRequests(2);
    const bool in_loop = daemon.InMainLoop();
    stat.Hold(false);
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(in_loop);

    EXPECT_EQ(daemon.WaitCode(), 0);
    const auto reports = HoldSeeds(stat);
    // Status 1 from keep-seed, then 4 from the shutdown, which still counts both seeds.
    ASSERT_EQ(Statuses(reports), (std::vector<long long>{1, 4}));
    EXPECT_EQ(reports[1].values.at("seed"), 2);
    EXPECT_GE(reports[1].values.at("time"), 0);
    EXPECT_NE(daemon.Log().find("KVREReridazeApp: 关机，下载平台程序主动退出..."),
              std::string::npos);
}

TEST(HoldSeed, UpgradeOrUninstallWhileSeedingIsSentByTheLastFlush) {
    struct Case {
        Ask ask;
        long long status;
    };
    // Both requests take the same path and differ in the status they report: 5 for upgrade, 6 for
    // uninstall.
    for (const Case c : {Case{Ask::kUpgrade, 5}, Case{Ask::kUninstall, 6}}) {
        SCOPED_TRACE(c.status);
        TempDir dir("rrz-hold");
        WriteSeeds(dir, {MakeFinished(dir, "a", 40000)});
        StatReceiver stat;
        SeedingDaemon daemon(dir, stat);
        ASSERT_TRUE(daemon.ready());
        ASSERT_EQ(daemon.Cli({"keep-seed"}).code, 0);
        ASSERT_TRUE(WaitForHoldSeeds(stat, 1));

        const auto asked = daemon.Ask(c.ask);
        EXPECT_EQ(daemon.WaitCode(), 0);
        // Already there when the process has ended: nothing queued is left behind.
        const auto reports = HoldSeeds(stat);
        // There is no waiting here: the reports were read right after the exit, so one arriving
        // later would be missing from the list.
        ASSERT_EQ(Statuses(reports), (std::vector<long long>{1, c.status}));
        EXPECT_EQ(reports[1].values.at("seed"), 1);
    }
}

// The 3 in the name is the status of the report; the process itself exits with 1, as in the idle
// case above.
TEST(HoldSeed, LastSeedReleasedEndsTheProcessWithStatus3) {
    TempDir dir("rrz-hold");
    // The tracker answers every second; its seed policy 3 releases the seed.
    TQ::testing::RecordingTracker tracker;
    tracker.SetResponse("d8:intervali1e12:min intervali1e5:peers0:e");
    WriteSeeds(dir, {MakeFinished(dir, "a", 40000)}, {tracker.AnnounceUrl()});
    StatReceiver stat;
    SeedingDaemon daemon(dir, stat, "min_announce_interval=1");
    ASSERT_TRUE(daemon.ready());
    // Waits for an announce, so the seed is known to be talking to the tracker before seeding mode
    // starts.
    ASSERT_TRUE(TQ::testing::WaitUntil([&] { return !tracker.Queries().empty(); }, 60s));

    ASSERT_EQ(daemon.Cli({"keep-seed"}).code, 0);
    ASSERT_TRUE(WaitForHoldSeeds(stat, 1));
    const auto seeding_since = Clock::now();
    EXPECT_EQ(HoldSeeds(stat)[0].values.at("seed"), 1);
    // Swapped in after the first report. Released any earlier, the seed could be gone before
    // seeding mode counted it, and the first report would not say seed=1.
    tracker.SetResponse("d8:intervali1e12:min intervali1e5:peers0:17:seed speed policyi3ee");

    EXPECT_EQ(daemon.WaitCode(90s), 1);
    const auto reports = HoldSeeds(stat);
    ASSERT_EQ(Statuses(reports), (std::vector<long long>{1, 3}));
    // The report is made after the release, so it counts no seeds.
    EXPECT_EQ(reports[1].values.at("seed"), 0);
    EXPECT_GE(reports[1].values.at("time"), 1);
    EXPECT_LE(reports[1].values.at("time"), SecondsSince(seeding_since) + 2);
    const std::string log = daemon.Log();
    const auto last_report = log.find("KVREReridazeApp: 发送所有做种任务结束统计...");
    ASSERT_NE(last_report, std::string::npos) << log;
    // The search starts at the closing report's position, so the message about leaving has to come
    // after it in the log.
    EXPECT_NE(log.find("KVREReridazeApp: 长期无连接，下载平台程序主动退出...", last_report),
              std::string::npos)
        << log;
}

// Two seeds are held and one of them is downloaded, so the closing report must show seed=2 but
// join_seed=1.
TEST(HoldSeed, PayloadUploadedWhileSeedingIsReported) {
    TempDir dir("rrz-hold");
    const Finished leeched = MakeFinished(dir, "a", 600 * 1024);
    const Finished untouched = MakeFinished(dir, "b", 50000);
    TQ::testing::OpenTracker tracker({leeched.key, untouched.key});
    WriteSeeds(dir, {leeched, untouched}, {tracker.AnnounceUrl()});
    StatReceiver stat;
    SeedingDaemon daemon(dir, stat);
    ASSERT_TRUE(daemon.ready());
    ASSERT_EQ(daemon.Cli({"keep-seed"}).code, 0);
    ASSERT_TRUE(WaitForHoldSeeds(stat, 1));
    // The keeper's next pass takes the baseline before anybody downloads.
    std::this_thread::sleep_for(3s);

    const std::string with_tracker = dir / "a-tracked.torrent";
    // The daemon's torrent names no tracker in itself, so a second one is made from the same data
    // and piece size. The tracker URL lies outside the hashed info part, so both have the same
    // info hash and the leecher meets the daemon's seed.
    ASSERT_EQ(TQ::testing::MakeTorrent(leeched.save + "/a.bin", with_tracker,
                                       {tracker.AnnounceUrl()}, {}, 16 * 1024)
                  .info_hash_hex,
              leeched.key);
    TempDir fetched("rrz-leech");
    TQ::testing::Aria2Seeder leecher(with_tracker, fetched.path());
    const std::string original = TQ::testing::ReadFile(leeched.save + "/a.bin");
    // Compares contents rather than size, since a file can reach its full length before all pieces
    // are in.
    ASSERT_TRUE(
        TQ::testing::WaitUntil([&] { return TQ::testing::ReadFile(fetched / "a.bin") == original; },
                               90s, std::chrono::milliseconds(500)))
        << TQ::testing::ReadFile(leecher.log_path());
    // Another keeper pass records the latest counters.
    std::this_thread::sleep_for(3s);

    IdleClient client(daemon.runtime());
    ASSERT_TRUE(WaitForHoldSeeds(stat, 2));
    const HoldSeed back = HoldSeeds(stat)[1];
    EXPECT_EQ(back.status(), 2);
    EXPECT_EQ(back.values.at("seed"), 2);
    // The file has 614400 bytes, so the reported upload must be at least that and below 1228800.
    // The upper bound catches bytes counted twice, while leaving room for some pieces being sent
    // again.
    EXPECT_GE(back.values.at("upload_byte"), static_cast<long long>(leeched.size));
    EXPECT_LT(back.values.at("upload_byte"), 2 * static_cast<long long>(leeched.size));
    EXPECT_EQ(back.values.at("join_seed"), 1);
}

}  // namespace
}  // namespace hold_seed_test
