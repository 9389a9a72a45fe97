// Round trips per second and latency percentiles of control requests against the daemon: one it
// starts itself on loopback in a temporary directory, or a running one given with --port. Small
// requests (NONE, KEEP_ALIVE) over one connection and over many at once, then QUERY_STATUS (a
// 5928-byte record) over one connection with 1, 100 and 1000 tasks, each beside the NONE figures
// of the same run.
//
//   ipc_bench [--port N] [--requests N] [--connections N] [--tasks 1,100,1000] [--daemon PATH]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "KVControlClient.h"
#include "TaskStatusRecord.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "kvdlservice.pb.h"

namespace {

namespace pb = ORBIVEX_NAMESPACE;
using Clock = std::chrono::steady_clock;

// Latencies hold successful requests only and are sorted before the run is returned, as Percentile
// requires. `seconds` is wall time over the whole run, not the sum of the latencies.
struct Run {
    std::vector<double> latencies_us;
    double seconds = 0;
    int failures = 0;
};

// Each connection sends `per_connection` requests one after another, waiting for each reply:
// NONE commands (framing and dispatch only) or, with `keep_alive`, KEEP_ALIVE on a session the
// connection opened first (token decryption, session table, service lock).
Run Measure(std::uint16_t port, int connections, int per_connection, bool keep_alive) {
    // Each thread writes only to its own slot, and neither outer vector changes size while threads
    // run, so no lock is needed.
    std::vector<std::vector<double>> lat(connections);
    std::vector<int> failures(connections, 0);
    std::vector<std::thread> threads;
    // The clock starts before the threads do, so the run's seconds, and with them the round trips
    // per second, include connecting and opening sessions. The latencies do not.
    const auto start = Clock::now();
    for (int c = 0; c < connections; ++c) {
        // The index is captured by value because the loop changes `c` while earlier threads are
        // still running.
        threads.emplace_back([&, c] {
            TQ::KVControlClient client;
            std::string error, reply;
            pb::KVCommandResult opened;
            if (!client.Connect(port, error) ||
                (keep_alive &&
                 (!client.OpenSession("ipc-bench", std::to_string(c), opened, error) ||
                  opened.code() != pb::OK))) {
                // A connection that never got going counts its whole share as failed.
                failures[c] = per_connection;
                return;
            }
            pb::KVCommand command;
            command.set_type(keep_alive ? pb::KEEP_ALIVE : pb::NONE);
            if (keep_alive)
                command.set_session(client.Session());
            // The request is serialized once, outside the timed part, so encoding it does not add
            // to the latencies.
            const std::string request = command.SerializeAsString();
            lat[c].reserve(per_connection);
            for (int i = 0; i < per_connection; ++i) {
                const auto t0 = Clock::now();
                // A failed request adds no latency. The connection is opened anew for the next
                // one, and the same bytes, with the session they carry, are sent again.
                if (!client.Call("ExecCommand", request, &reply, error)) {
                    ++failures[c];
                    if (!client.Connect(port, error))
                        return;
                    continue;
                }
                lat[c].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
        });
    }
    // The slots may be read only after the threads have been joined.
    for (auto& t : threads)
        t.join();
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (int c = 0; c < connections; ++c) {
        run.latencies_us.insert(run.latencies_us.end(), lat[c].begin(), lat[c].end());
        run.failures += failures[c];
    }
    std::sort(run.latencies_us.begin(), run.latencies_us.end());
    return run;
}

using bench::Percentile;

// Both the request count and the rate come from the number of latencies, so failed requests are in
// neither. The maximum is the last element, which relies on the sorted order.
void Print(const char* label, int connections, const Run& run) {
    const auto& l = run.latencies_us;
    std::printf(
        "%-18s conns=%-3d requests=%-7zu failures=%d  %9.0f round trips/s  latency us: "
        "p50 %.1f  p90 %.1f  p99 %.1f  p99.9 %.1f  max %.1f\n",
        label, connections, l.size(), run.failures, l.size() / run.seconds, Percentile(l, 0.50),
        Percentile(l, 0.90), Percentile(l, 0.99), Percentile(l, 0.999), l.empty() ? 0.0 : l.back());
}

// Adds tasks until `keys` holds `count`: small single-file torrents whose data lies in `dir`, so
// each one checks its file and seeds.
bool AddTasks(TQ::KVControlClient& client, const TQ::testing::TempDir& dir, std::size_t count,
              std::vector<std::string>& keys) {
    std::string error;
    // `keys` carries over between calls, so counts of 1, 100 and 1000 add 1, 99 and 900 tasks. Its
    // size also numbers the files, which keeps the names distinct. A count already reached adds
    // nothing. The data and torrents directories have to exist before the call.
    while (keys.size() < count) {
        const std::string name = "f" + std::to_string(keys.size()) + ".bin";
        TQ::testing::WriteRandomFile(dir / ("data/" + name), 16384,
                                     static_cast<std::uint32_t>(keys.size()));
        const auto made = TQ::testing::MakeTorrent(dir / ("data/" + name),
                                                   dir / ("torrents/" + name + ".torrent"));
        pb::KVCommand add;
        add.set_type(pb::ADD_TASK);
        add.set_session(client.Session());
        add.mutable_task()->set_torrent_path(made.path);
        add.mutable_task()->set_save_path(dir / "data");
        pb::KVCommandResult result;
        if (!client.Exec(add, result, error) || result.code() != pb::OK) {
            std::fprintf(stderr, "ADD_TASK failed: %s code %d\n", error.c_str(),
                         static_cast<int>(result.code()));
            return false;
        }
        keys.push_back(result.task_key());
    }
    return true;
}

// QUERY_STATUS round-robin over `keys` on one connection, one request after another.
Run MeasureStatus(TQ::KVControlClient& client, const std::vector<std::string>& keys, int requests) {
    std::vector<std::string> frames;
    for (const auto& key : keys) {
        pb::KVTaskCommand command;
        command.set_type(pb::QUERY_STATUS);
        command.set_session(client.Session());
        command.set_task_key(key);
        frames.push_back(command.SerializeAsString());
    }
    Run run;
    run.latencies_us.reserve(requests);
    std::string reply, error;
    pb::KVTaskCommandResult result;
    const auto start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        const auto t0 = Clock::now();
        // The latency here includes parsing the reply and checking its size, while Measure leaves
        // its replies unparsed; the ratio to NONE contains that difference. A reply of the wrong
        // size counts as a failure.
        if (!client.Call("ExecTaskCommand", frames[i % frames.size()], &reply, error) ||
            !result.ParseFromString(reply) || result.code() != pb::OK ||
            result.data().size() != sizeof(TQ::TaskStatusRecord)) {
            ++run.failures;
            continue;
        }
        run.latencies_us.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(run.latencies_us.begin(), run.latencies_us.end());
    return run;
}

// Reading stops at the first thing that is not a number: "1,100" gives 1 and 100, while "1,x,100"
// gives just 1. Text without a leading number gives an empty list, with which main skips the
// status part.
std::vector<std::size_t> ParseCounts(const char* text) {
    std::vector<std::size_t> out;
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(p, &end, 10);
        if (end == p)
            break;
        out.push_back(n);
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    int requests = 20000;
    int many = 16;
    std::vector<std::size_t> task_counts = {1, 100, 1000};
    // Arguments are taken in pairs of option and value, so a last option without a value is
    // ignored, as is an unknown pair.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--daemon") == 0)
            bench::UseDaemonBinary(argv[i + 1]);
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--requests") == 0)
            requests = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--connections") == 0)
            many = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--tasks") == 0)
            task_counts = ParseCounts(argv[i + 1]);
    }
    // Each of the many connections gets requests / many, which must not be 0. The defaults give
    // 20000 / 16 = 1250 each; a remainder is dropped.
    if (requests < many || many < 1) {
        std::fprintf(stderr,
                     "usage: ipc_bench [--port N] [--requests N] [--connections N] "
                     "[--tasks 1,100,1000] [--daemon PATH]\n");
        return 2;
    }

    // Declared before the daemon so that it is destroyed after it: the daemon's directory still
    // exists while the daemon object goes away.
    TQ::testing::TempDir dir("ipc-bench");
    std::unique_ptr<bench::BenchDaemon> daemon;
    // With --port no daemon is started, but the tasks added later still name files in this
    // temporary directory, so the running daemon has to see the same file system.
    if (port == 0) {
        daemon = std::make_unique<bench::BenchDaemon>(dir.path());
        if (!daemon->Ready()) {
            std::fprintf(stderr, "the daemon did not start\n");
            return 1;
        }
        port = daemon->port();
    }
    const auto p = static_cast<std::uint16_t>(port);
    Measure(p, 1, std::min(requests, 2000), false);  // warm-up
    double none_p50 = 0;
    for (bool keep_alive : {false, true}) {
        const char* what = keep_alive ? "KEEP_ALIVE" : "NONE";
        std::printf("%s\n", what);
        const Run one = Measure(p, 1, requests, keep_alive);
        Print("  one connection", 1, one);
        // The median of NONE over one connection is kept as the base for the status ratios further
        // down.
        if (!keep_alive)
            none_p50 = Percentile(one.latencies_us, 0.5);
        Print("  many connections", many, Measure(p, many, requests / many, keep_alive));
    }
    if (task_counts.empty())
        return 0;

    // One session serves both to add the tasks and to query them, so the keys and the requests
    // belong together.
    TQ::KVControlClient client;
    std::string error;
    pb::KVCommandResult opened;
    if (!client.Connect(p, error) || !client.OpenSession("ipc-bench", "status", opened, error) ||
        opened.code() != pb::OK) {
        std::fprintf(stderr, "cannot open a session: %s\n", error.c_str());
        return 1;
    }
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "torrents");
    std::vector<std::string> keys;
    std::printf("QUERY_STATUS (5928-byte record), one connection; ratio = p50 / NONE p50\n");
    // Tasks are added and never removed, so the counts should ascend. With "100,1" the second pass
    // would still query 100 tasks under the label of 1.
    for (std::size_t count : task_counts) {
        if (!AddTasks(client, dir, count, keys))
            return 1;
        // let the new tasks check their files before measuring
        std::this_thread::sleep_for(std::chrono::seconds(2));
        MeasureStatus(client, keys, std::min(requests, 1000));  // warm-up
        const Run run = MeasureStatus(client, keys, requests);
        char label[32];
        std::snprintf(label, sizeof label, "  %zu tasks", count);
        Print(label, 1, run);
        // A status median of 150 us against 50 us for NONE prints 3.0. Without a successful NONE
        // request the base is 0 and the ratio is printed as 0.0.
        std::printf("  %zu tasks: p50 ratio to NONE %.1f\n", count,
                    none_p50 > 0 ? Percentile(run.latencies_us, 0.5) / none_p50 : 0.0);
    }
    return 0;
}
