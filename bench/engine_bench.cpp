// Engine wrapper figures: status record throughput over many tasks, and the download rate of one
// torrent from one local seeder against aria2 fetching the same torrent in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KVBTSession.h"
#include "Net.h"
#include "Servers.h"
#include "TempDir.h"
#include "TorrentMaker.h"

namespace fs = std::filesystem;
using namespace TQ;
using namespace std::chrono_literals;

namespace {

// The environment is written before the session is constructed, and each call overwrites the
// settings of the one before, so every session gets a newly picked port.
std::unique_ptr<KVBTSession> StartSession() {
    uint16_t port = testing::FreeTcpPort();
    std::string settings =
        "enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false,"
        "listen_interfaces=127.0.0.1:" +
        std::to_string(port);
    ::setenv("RERERIDAZE_ENGINE_SETTINGS", settings.c_str(), 1);
    ::setenv("RERERIDAZE_TRACKERS", "", 1);
    return std::make_unique<KVBTSession>("1.1.1.117", port, port + 10);
}

// A total_wanted of 0 is not accepted, otherwise a task with nothing wanted yet would pass as
// complete with 0 == 0.
bool Complete(KVBTSession& s, const std::string& key) {
    TaskStatusRecord r{};
    return s.GetTaskStatus(r, key) == 0 && r.total_wanted > 0 &&
           r.total_wanted_done == r.total_wanted;
}

// Adding the tasks and waiting for them happens before the state loop, so only the status calls
// are timed.
void BM_GetTaskStatus(benchmark::State& state) {
    const int tasks = static_cast<int>(state.range(0));
    testing::TempDir dir("rrz-bench");
    auto session = StartSession();
    std::vector<std::string> keys;
    for (int i = 0; i < tasks; ++i) {
        // The file is written straight into the directory that is also the save path, so the task
        // finds its data in place and needs no peer. The index varies the content, which gives
        // each torrent its own info hash.
        std::string content = dir / ("c" + std::to_string(i));
        fs::create_directories(content);
        testing::WriteRandomFile(content + "/f.bin", 65536, static_cast<uint32_t>(i));
        auto made = testing::MakeTorrent(content + "/f.bin", dir / ("t" + std::to_string(i)));
        ORBIVEX_NAMESPACE::KVTaskParam param;
        param.set_torrent_path(made.path);
        param.set_save_path(content);
        std::string key, error;
        if (session->AddTask(key, param, error, nullptr) != 0) {
            state.SkipWithError(("AddTask: " + error).c_str());
            return;
        }
        keys.push_back(key);
    }
    for (const auto& key : keys) {
        testing::WaitUntil([&] { return Complete(*session, key); }, 60s);
    }
    TaskStatusRecord record{};
    std::size_t i = 0;
    for (auto _ : state) {
        // DoNotOptimize keeps the compiler from dropping a call whose result is unused. The index
        // goes round the keys, so with 10 tasks it runs 0 to 9 and starts again at 0.
        benchmark::DoNotOptimize(session->GetTaskStatus(record, keys[i]));
        i = (i + 1) % keys.size();
    }
    state.SetItemsProcessed(state.iterations());
}
// The argument is the number of tasks. Real time is used because CPU time of the calling thread
// would miss time spent waiting for other threads.
BENCHMARK(BM_GetTaskStatus)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both downloads fetch from the same aria2 seeder through the same tracker.
void BM_DownloadVsAria2(benchmark::State& state) {
    // The argument is in MiB: 256 becomes 268435456 bytes.
    const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
    testing::TempDir dir("rrz-bench");
    std::string content = dir / "content";
    fs::create_directories(content);
    testing::WriteRandomFile(content + "/payload.bin", size, 7);
    // The tracker wants the info hash before it starts, while the final torrent needs the
    // tracker's URL. A probe torrent without a tracker breaks the circle: the announce URL lies
    // outside the info dictionary, so both torrents have the same hash.
    auto probe = testing::MakeTorrent(content + "/payload.bin", dir / "probe.torrent");
    testing::OpenTracker tracker({probe.info_hash_hex});
    auto made = testing::MakeTorrent(content + "/payload.bin", dir / "payload.torrent",
                                     {tracker.AnnounceUrl()});
    testing::Aria2Seeder seeder(made.path, content);

    double engine_seconds = 0;
    double aria2_seconds = 0;
    int round = 0;
    for (auto _ : state) {
        // Each round has a new session and a new save directory, so no data from an earlier round
        // can stand in for a download. The session is started before the clock.
        auto session = StartSession();
        ORBIVEX_NAMESPACE::KVTaskParam param;
        param.set_torrent_path(made.path);
        param.set_save_path(dir / ("ours" + std::to_string(round)));
        param.add_trackers(tracker.AnnounceUrl());
        std::string key, error;
        auto start = std::chrono::steady_clock::now();
        // Completion is polled every 10 ms, so the measured time can run over by about that much.
        if (session->AddTask(key, param, error, nullptr) != 0 ||
            !testing::WaitUntil([&] { return Complete(*session, key); }, 600s, 10ms)) {
            state.SkipWithError("engine download did not finish");
            return;
        }
        engine_seconds += SecondsSince(start);
        // The engine is gone before aria2 starts, so it neither competes for the machine nor
        // serves as a second peer.
        session.reset();

        std::string out = dir / ("aria2-" + std::to_string(round++));
        start = std::chrono::steady_clock::now();
        // With --seed-time=0 aria2 exits once the download is complete, so waiting for its exit
        // times the download. This clock also covers the launch of the process.
        auto aria2 = testing::ChildProcess::Start(
            {"aria2c", "--seed-time=0", "--enable-dht=false", "--enable-dht6=false",
             "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--disable-ipv6=true",
             "--file-allocation=none", "--summary-interval=0", "--console-log-level=warn",
             "--listen-port=" + std::to_string(testing::FreeTcpPort()),
             "--dht-file-path=" + (dir / "dht.dat"), "--dir=" + out, made.path},
            {}, dir / "aria2-download.log");
        int code = -1;
        if (!aria2->WaitExit(code, 600s) || code != 0 ||
            fs::file_size(out + "/payload.bin") != size) {
            state.SkipWithError("aria2 download did not finish");
            return;
        }
        aria2_seconds += SecondsSince(start);
    }
    const double bytes = static_cast<double>(size) * static_cast<double>(state.iterations());
    state.counters["engine_MBps"] = bytes / engine_seconds / 1e6;
    state.counters["aria2_MBps"] = bytes / aria2_seconds / 1e6;
    // Both sides moved the same bytes, so the ratio of rates is the inverse ratio of times: 4 s
    // for aria2 and 2 s for the engine give 2.0, and above 1 the engine is faster.
    state.counters["engine_to_aria2"] = aria2_seconds / engine_seconds;
}
// The count is fixed at two rounds; otherwise the library would choose how often to repeat the
// download.
BENCHMARK(BM_DownloadVsAria2)->Arg(256)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
