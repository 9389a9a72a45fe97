// What an idle daemon costs: CPU and wake-ups per thread over a quiet window while it seeds
// torrents nobody asks for, with one client connected and idle. The stock engine (Debian's
// python3-libtorrent) and aria2 seed the same torrents in the same window, as anchors.
//
//   idle_bench [--seconds 60] [--settle 10] [--scenarios 20:5,100:100] [--daemon PATH]
//
// A scenario N:K seeds N torrents with K of them started (the daemon's maximum of started seeds
// is raised to K when K is above its default of 5; the stock engine starts the same K, aria2
// runs K at once). --settle is how long every process seeds before the window opens; past the
// engine's inactivity timer (60 s) its torrents without peers stop ticking, as they do in a
// daemon that has sat in the background for a while.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "KVControlClient.h"
#include "Net.h"
#include "SeedFile.h"
#include "TaskStatusRecord.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "kvdlservice.pb.h"

namespace {

namespace fs = std::filesystem;
namespace pb = ORBIVEX_NAMESPACE;
using namespace std::chrono_literals;
using TQ::testing::ChildProcess;
using TQ::testing::TempDir;

constexpr int kSeedingState = 5;
constexpr int kDefaultMaxActive = 5;

struct Scenario {
    int seeds;
    int started;
};

struct Measured {
    std::string who;
    bench::ProcessDelta delta;
};

// The daemon's seeds that answer with state seeding.
int CountSeeding(TQ::KVControlClient& client, const std::vector<std::string>& keys) {
    int seeding = 0;
    std::string error;
    for (const auto& key : keys) {
        pb::KVTaskCommand query;
        query.set_type(pb::QUERY_STATUS);
        query.set_session(client.Session());
        query.set_task_key(key);
        pb::KVTaskCommandResult result;
        if (!client.Exec(query, result, error) || result.code() != pb::OK ||
            result.data().size() != sizeof(TQ::TaskStatusRecord)) {
            continue;
        }
        TQ::TaskStatusRecord record;
        std::memcpy(&record, result.data().data(), sizeof record);
        if (record.state == kSeedingState)
            ++seeding;
    }
    return seeding;
}

void PrintProcess(const Measured& m, double seconds) {
    std::printf("  %-8s CPU %8.1f ms (%.2f%% of a core; process ticks %.0f ms)  wake-ups %7.1f/s\n",
                m.who.c_str(), m.delta.cpu_ms, m.delta.cpu_ms / (seconds * 10.0),
                m.delta.process_cpu_ms, static_cast<double>(m.delta.wakeups) / seconds);
    for (const auto& t : m.delta.threads) {
        if (t.wakeups == 0 && t.cpu_ms < 0.05)
            continue;
        std::printf("      %-16s tid %-7d CPU %8.2f ms  wake-ups %7.1f/s\n", t.name.c_str(),
                    static_cast<int>(t.tid), t.cpu_ms, static_cast<double>(t.wakeups) / seconds);
    }
}

double Ratio(double a, double b) {
    return b > 0 ? a / b : 0.0;
}

bool RunScenario(const Scenario& sc, int seconds, int settle) {
    std::printf("== %d seeds, %d started, no peers, one idle client, %d s\n", sc.seeds, sc.started,
                seconds);
    TempDir dir("idle-bench");
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "torrents");
    fs::create_directories(dir / "resume");
    fs::create_directories(dir / "daemon");
    std::vector<std::string> torrents;
    std::vector<std::string> keys;
    pb::KVSeeds seeds;
    for (int i = 0; i < sc.seeds; ++i) {
        const std::string name = "s" + std::to_string(i) + ".bin";
        TQ::testing::WriteRandomFile(dir / ("data/" + name), 65536, static_cast<std::uint32_t>(i));
        const auto made = TQ::testing::MakeTorrent(dir / ("data/" + name),
                                                   dir / ("torrents/" + name + ".torrent"));
        torrents.push_back(made.path);
        keys.push_back(made.info_hash_hex);
        pb::KVTaskParam* task = seeds.add_seeds()->mutable_task();
        task->set_torrent_path(made.path);
        task->set_save_path(dir / "data");
        task->set_resume_path(dir / ("resume/" + name + ".resume"));
        task->set_seed(true);
        task->set_start(true);
    }
    // The store starts seeds from the front: the daemon's started ones are the first K.
    if (!TQ::WriteSeedFile(dir / "daemon/seeds.pb", seeds)) {
        std::fprintf(stderr, "cannot write seeds.pb\n");
        return false;
    }

    bench::BenchDaemon daemon(dir / "daemon");
    if (!daemon.Ready()) {
        std::fprintf(stderr, "the daemon did not start\n");
        return false;
    }
    TQ::KVControlClient client;
    std::string error;
    pb::KVCommandResult opened;
    if (!client.Connect(daemon.port(), error) ||
        !client.OpenSession("idle-bench", "idle", opened, error) || opened.code() != pb::OK) {
        std::fprintf(stderr, "cannot open a session: %s\n", error.c_str());
        return false;
    }
    if (sc.started != kDefaultMaxActive) {
        pb::KVCommand set;
        set.set_type(pb::SET_SESSION);
        set.set_session(client.Session());
        set.mutable_setting()->set_max_active_seeds(sc.started);
        pb::KVCommandResult result;
        if (!client.Exec(set, result, error) || result.code() != pb::OK) {
            std::fprintf(stderr, "SET_SESSION failed\n");
            return false;
        }
    }

    const std::string stock_log = dir / "stock.log";
    std::vector<std::string> stock_argv = {"/usr/bin/python3",
                                           bench::SourceDir() + "/stock_engine.py",
                                           "seed",
                                           "--listen",
                                           std::to_string(TQ::testing::FreeTcpPort()),
                                           "--started",
                                           std::to_string(sc.started),
                                           dir / "data"};
    stock_argv.insert(stock_argv.end(), torrents.begin(), torrents.end());
    auto stock = ChildProcess::Start(stock_argv, {}, stock_log);

    std::vector<std::string> aria2_argv = {
        "aria2c",
        "--seed-ratio=0.0",
        "--check-integrity=true",
        "--enable-dht=false",
        "--enable-dht6=false",
        "--bt-enable-lpd=false",
        "--enable-peer-exchange=false",
        "--disable-ipv6=true",
        "--file-allocation=none",
        "--summary-interval=0",
        "--console-log-level=warn",
        "--max-concurrent-downloads=" + std::to_string(sc.started),
        "--listen-port=" + std::to_string(TQ::testing::FreeTcpPort()),
        "--dht-file-path=" + (dir / "dht.dat"),
        "--dir=" + (dir / "data")};
    aria2_argv.insert(aria2_argv.end(), torrents.begin(), torrents.end());
    auto aria2 = ChildProcess::Start(aria2_argv, {}, dir / "aria2.log");

    if (!TQ::testing::WaitUntil([&] { return CountSeeding(client, keys) >= sc.started; }, 180s,
                                500ms)) {
        std::fprintf(stderr, "the daemon's seeds did not all start\n");
        return false;
    }
    if (!TQ::testing::WaitUntil(
            [&] { return TQ::testing::ReadFile(stock_log).find("ready") != std::string::npos; },
            180s, 200ms)) {
        std::fprintf(stderr, "the stock engine did not start seeding:\n%s\n",
                     TQ::testing::ReadFile(stock_log).c_str());
        return false;
    }
    // aria2 says nothing when it seeds; its checks of these small files are long done by now,
    // and every process gets the same time to settle.
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    if (!aria2->Running()) {
        std::fprintf(stderr, "aria2 ended:\n%s\n",
                     TQ::testing::ReadFile(dir / "aria2.log").c_str());
        return false;
    }

    const std::vector<std::pair<std::string, pid_t>> who = {
        {"daemon", daemon.pid()}, {"stock", stock->pid()}, {"aria2", aria2->pid()}};
    std::vector<std::vector<bench::ThreadSample>> before;
    std::vector<double> cpu_before;
    for (const auto& w : who) {
        before.push_back(bench::SampleThreads(w.second));
        cpu_before.push_back(bench::ProcessCpuSeconds(w.second));
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::vector<Measured> measured;
    for (std::size_t i = 0; i < who.size(); ++i) {
        measured.push_back(
            {who[i].first,
             bench::Difference(before[i], cpu_before[i], bench::SampleThreads(who[i].second),
                               bench::ProcessCpuSeconds(who[i].second))});
    }
    for (const auto& m : measured)
        PrintProcess(m, seconds);
    const auto& d = measured[0].delta;
    const auto& s = measured[1].delta;
    const auto& a = measured[2].delta;
    const double per_s = 1.0 / seconds;
    std::printf(
        "  ratios: CPU daemon/stock %.2f, daemon/aria2 %.2f; wake-ups daemon/stock %.2f, "
        "daemon/aria2 %.2f\n",
        Ratio(d.cpu_ms, s.cpu_ms), Ratio(d.cpu_ms, a.cpu_ms),
        Ratio(static_cast<double>(d.wakeups), static_cast<double>(s.wakeups)),
        Ratio(static_cast<double>(d.wakeups), static_cast<double>(a.wakeups)));
    // The engine's disk threads each wake once a second while idle, in both engines, and how many
    // are alive varies; what the program adds is its own threads' wake-ups plus whatever its
    // requests add to the network thread (against the stock engine's busiest thread).
    std::uint64_t own = 0;
    std::uint64_t network = 0;
    for (const auto& t : d.threads) {
        if (t.name.rfind("lt-", 0) != 0)
            own += t.wakeups;
        else if (t.name == "lt-network")
            network = t.wakeups;
    }
    const std::uint64_t stock_busiest = s.threads.empty() ? 0 : s.threads.front().wakeups;
    const double beyond =
        (static_cast<double>(own) +
         std::max(0.0, static_cast<double>(network) - static_cast<double>(stock_busiest))) *
        per_s;
    std::printf(
        "  daemon wake-ups beyond the engine's own: %.1f/s (program threads %.1f/s, "
        "lt-network %.1f/s against the stock engine's busiest thread %.1f/s)\n",
        beyond, static_cast<double>(own) * per_s, static_cast<double>(network) * per_s,
        static_cast<double>(stock_busiest) * per_s);
    return true;
}

std::vector<Scenario> ParseScenarios(const std::string& text) {
    std::vector<Scenario> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string item = text.substr(pos, comma - pos);
        const auto colon = item.find(':');
        if (colon != std::string::npos)
            out.push_back({std::atoi(item.c_str()), std::atoi(item.c_str() + colon + 1)});
        pos = comma + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    int settle = 10;
    std::vector<Scenario> scenarios = {{20, 5}, {100, 100}};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--daemon") == 0)
            bench::UseDaemonBinary(argv[i + 1]);
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--settle") == 0)
            settle = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--scenarios") == 0)
            scenarios = ParseScenarios(argv[i + 1]);
    }
    if (seconds < 1 || settle < 0 || scenarios.empty()) {
        std::fprintf(stderr,
                     "usage: idle_bench [--seconds 60] [--settle 10] [--scenarios 20:5,100:100] "
                     "[--daemon PATH]\n");
        return 2;
    }
    for (const auto& sc : scenarios) {
        if (sc.started < 1 || sc.started > sc.seeds || !RunScenario(sc, seconds, settle))
            return 1;
    }
    return 0;
}
