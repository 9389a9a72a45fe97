// One large file from one web seed (nginx on loopback, the file in the page cache): the daemon
// beside curl fetching the same URL and the stock engine (Debian's python3-libtorrent) with the
// daemon's settings, in the same run. Wall time from the request to the complete file, CPU of
// the whole process over the same span.
//
//   webseed_bench [--mib 512] [--rounds 3] [--daemon PATH] [--engine-settings name=value,...]
//                 [--vip 0|1]   (the session's speed mode: 0 limit, the default; 1 full)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "KVControlClient.h"
#include "Net.h"
#include "Servers.h"
#include "TaskStatusRecord.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "kvdlservice.pb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace pb = ORBIVEX_NAMESPACE;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A Timing starts as failed, so any early return reports a failed run without further work. Only
// Daemon fills in the thread figures.
struct Timing {
    double wall = 0;
    double cpu = 0;
    bool ok = false;
    bench::ProcessDelta threads;  // the daemon's threads over the download
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Runs argv to its end; CPU of the child from wait4, stdout into `out`.
Timing RunTimed(const std::vector<std::string>& argv, const std::string& out) {
    // posix_spawnp takes pointers to writable characters, hence the copy. The pointers in argp
    // lead into these strings, so args must stay unchanged until the child has been spawned.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added: descriptor 1 already points at the log here,
    // so errors land there too. The other way round, they would go to the parent's output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    Timing t;
    pid_t pid = 0;
    const auto start = Clock::now();
    // Looks the program up in PATH when its name has no slash, and returns the error number
    // directly instead of setting errno.
    const int rc = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return t;
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    t.wall = Seconds(Clock::now() - start);
    // User and system time are added by parts: 1.20 s and 0.35 s give 1 whole second plus 550,000
    // microseconds, which is 1.55.
    t.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    // A child killed by a signal has no exit code, so WIFEXITED has to be checked first.
    t.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return t;
}

Timing Curl(const std::string& url, const std::string& file, const std::string& log) {
    // With -f an HTTP error status makes curl exit with a failure, so an error page is not timed
    // as a good download. The -s and -S pair drops the progress meter but keeps error messages for
    // the log.
    Timing t = RunTimed({"curl", "-s", "-S", "-f", "-o", file, url}, log);
    std::error_code ec;
    // Removed after the clock has stopped; the error code overload keeps a missing file from
    // throwing when curl wrote none.
    fs::remove(file, ec);
    return t;
}

// The stock engine measures itself from the add to its finished alert.
Timing Stock(const std::string& dir, const std::string& torrent, const std::string& url,
             const std::string& log) {
    // Only the exit status of this outer run is used. Its times would include starting Python and
    // loading the engine.
    const Timing whole = RunTimed(
        {"/usr/bin/python3", bench::SourceDir() + "/stock_engine.py", "fetch", "--listen",
         std::to_string(TQ::testing::FreeTcpPort()), "--product-settings", dir, torrent, url},
        log);
    Timing t;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // The log also holds error output, so lines of another form are skipped. A line such as
        // "wall=1.25 cpu=0.80" sets both figures, and ok then follows the exit status; if no line
        // matches, the run stays failed.
        if (std::sscanf(line.c_str(), "wall=%lf cpu=%lf", &t.wall, &t.cpu) == 2)
            t.ok = whole.ok;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return t;
}

// Asks for the task's status once and answers false on a failed call, a refused query or a reply
// of unexpected size, so the polling caller simply tries again.
bool Complete(TQ::KVControlClient& client, const std::string& key) {
    pb::KVTaskCommand query;
    query.set_type(pb::QUERY_STATUS);
    query.set_session(client.Session());
    query.set_task_key(key);
    pb::KVTaskCommandResult result;
    std::string error;
    if (!client.Exec(query, result, error) || result.code() != pb::OK ||
        result.data().size() != sizeof(TQ::TaskStatusRecord)) {
        return false;
    }
    TQ::TaskStatusRecord r;
    // The reply carries the record as raw bytes, which is why its size is compared first. Copying
    // avoids relying on the alignment of the string's buffer.
    std::memcpy(&r, result.data().data(), sizeof r);
    return r.total_wanted > 0 && r.total_wanted_done == r.total_wanted;
}

// The daemon downloads through ADD_TASK with the URL as a web seed; a client polls the status
// every 10 ms until every wanted byte is there.
Timing Daemon(bench::BenchDaemon& daemon, TQ::KVControlClient& client, const std::string& dir,
              const std::string& torrent, const std::string& url, const std::string& resume) {
    Timing t;
    pb::KVCommand add;
    add.set_type(pb::ADD_TASK);
    add.set_session(client.Session());
    pb::KVTaskParam* task = add.mutable_task();
    task->set_torrent_path(torrent);
    task->set_save_path(dir);
    task->set_resume_path(resume);
    task->add_web_seeds(url);
    pb::KVCommandResult result;
    std::string error;
    // The daemon serves all rounds in one process, so its CPU time is measured as a difference
    // from this reading. Both samples are taken before the clock starts, which keeps their cost
    // out of the wall time.
    const double cpu0 = bench::ProcessCpuSeconds(daemon.pid());
    const auto threads0 = bench::SampleThreads(daemon.pid());
    const auto start = Clock::now();
    if (!client.Exec(add, result, error) || result.code() != pb::OK)
        return t;
    const std::string key = result.task_key();
    // Answering these queries costs the daemon some CPU, which is part of the figure below. The
    // wall time can also run over by about one polling interval.
    t.ok = TQ::testing::WaitUntil([&] { return Complete(client, key); }, 600s, 10ms);
    t.wall = Seconds(Clock::now() - start);
    t.cpu = bench::ProcessCpuSeconds(daemon.pid()) - cpu0;
    // The sum cpu0 + t.cpu is the end reading from the line above, so the thread figures and the
    // process total cover the same span.
    t.threads = bench::Difference(threads0, cpu0, bench::SampleThreads(daemon.pid()), cpu0 + t.cpu);

    // gone again before the next round, so the next fetch writes a new file too
    pb::KVTaskCommand stop;
    stop.set_type(pb::STOP);
    stop.set_session(client.Session());
    stop.set_task_key(key);
    stop.mutable_stop()->set_immediate(true);
    stop.mutable_stop()->set_delete_data(true);
    pb::KVTaskCommandResult stopped;
    client.Exec(stop, stopped, error);
    // The reply to STOP is not examined; what counts is that the data has left the disk. The wait
    // is outside the measured span, and running out of time does not change the result.
    TQ::testing::WaitUntil([&] { return !fs::exists(dir + "/" + result.task().name()); }, 60s);
    return t;
}

void Report(const char* who, const std::vector<Timing>& runs) {
    std::printf("  %-7s", who);
    for (const auto& r : runs)
        std::printf("  wall %6.3f s cpu %6.3f s%s", r.wall, r.cpu, r.ok ? "" : " (FAILED)");
    std::printf("\n");
}

// Median wall time and median CPU time, each over all rounds.
Timing Median(const std::vector<Timing>& runs) {
    Timing m;
    if (runs.empty())
        return m;
    std::vector<double> wall, cpu;
    for (const auto& r : runs) {
        wall.push_back(r.wall);
        cpu.push_back(r.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    // Three rounds take index 1, the middle value; four take index 2, the upper of the two middle
    // ones. Failed runs are included with whatever times they have.
    m.wall = wall[wall.size() / 2];
    m.cpu = cpu[cpu.size() / 2];
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    int mib = 512;
    int rounds = 3;
    std::string engine_settings;
    int vip = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--daemon") == 0)
            bench::UseDaemonBinary(argv[i + 1]);
        if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--engine-settings") == 0)
            engine_settings = argv[i + 1];
        if (std::strcmp(argv[i], "--vip") == 0)
            vip = std::atoi(argv[i + 1]);
    }
    // atoi gives 0 for text that is not a number, so such a value for either option ends up here
    // as well.
    if (mib < 1 || rounds < 1) {
        std::fprintf(stderr,
                     "usage: webseed_bench [--mib 512] [--rounds 3] [--daemon PATH] "
                     "[--engine-settings name=value,...] [--vip 0|1]\n");
        return 2;
    }
    TQ::testing::TempDir dir("webseed-bench");
    fs::create_directories(dir / "www");
    fs::create_directories(dir / "daemon");
    const std::string file = dir / "www/payload.bin";
    // Widened before the shift, because 2048 MiB is already 2^31 bytes and would overflow an int.
    TQ::testing::WriteRandomFile(file, static_cast<std::uint64_t>(mib) << 20, 11);
    const auto made = TQ::testing::MakeTorrent(file, dir / "payload.torrent");
    TQ::testing::NginxServer nginx(dir / "www");
    const std::string url = nginx.Url("payload.bin");

    std::map<std::string, std::string> env;
    if (!engine_settings.empty())
        env["RERERIDAZE_ENGINE_SETTINGS"] = engine_settings;
    // Started once for all rounds. The environment and any --daemon path have to be settled by
    // now.
    bench::BenchDaemon daemon(dir / "daemon", env);
    TQ::KVControlClient client;
    std::string error;
    pb::KVCommandResult opened;
    // The order matters: the checks stop at the first failure, so no connection is tried before
    // the daemon is ready, and no session is opened without a connection.
    if (!daemon.Ready() || !client.Connect(daemon.port(), error) ||
        !client.OpenSession("webseed-bench", "fetch", opened, error) || opened.code() != pb::OK) {
        std::fprintf(stderr, "the daemon did not start or refused a session: %s\n", error.c_str());
        return 1;
    }
    pb::KVCommand set;
    set.set_type(pb::SET_SESSION);
    set.set_session(client.Session());
    // The mode belongs to the session, so setting it once before the first ADD_TASK covers every
    // round.
    set.mutable_setting()->set_vip(vip);
    pb::KVCommandResult set_result;
    if (!client.Exec(set, set_result, error) || set_result.code() != pb::OK) {
        std::fprintf(stderr, "SET_SESSION failed: %s\n", error.c_str());
        return 1;
    }

    // one fetch to put the file in the page cache
    Curl(url, dir / "warm.bin", dir / "curl.log");
    std::printf("%d MiB from one web seed (nginx, loopback, page cache), %d rounds\n", mib, rounds);
    std::vector<Timing> curl, daemon_runs, stock;
    // The three take turns within each round, so a change in the machine's load during the run is
    // less likely to fall on one of them alone. The round number in the paths keeps their files
    // apart.
    for (int r = 0; r < rounds; ++r) {
        const std::string n = std::to_string(r);
        curl.push_back(Curl(url, dir / ("curl-" + n + ".bin"), dir / "curl.log"));
        daemon_runs.push_back(Daemon(daemon, client, dir / ("ours-" + n), made.path, url,
                                     dir / ("ours-" + n + ".resume")));
        stock.push_back(Stock(dir / ("stock-" + n), made.path, url, dir / "stock.log"));
    }
    Report("curl", curl);
    Report("daemon", daemon_runs);
    Report("stock", stock);
    // where the daemon's time went in its last round
    std::printf("  daemon threads, last round (CPU ms, sleeps):");
    for (const auto& t : daemon_runs.back().threads.threads) {
        // Leaves out threads that were nearly idle: one with 0.4 ms and 3 wakeups is dropped,
        // while one with 0.4 ms and 12 wakeups is shown.
        if (t.cpu_ms >= 1 || t.wakeups >= 10)
            std::printf(" %s %.0f/%llu", t.name.c_str(), t.cpu_ms,
                        static_cast<unsigned long long>(t.wakeups));
    }
    std::printf("\n");
    const Timing c = Median(curl), d = Median(daemon_runs), s = Median(stock);
    std::printf(
        "  medians: curl %.3f s / %.3f CPU-s, daemon %.3f s / %.3f CPU-s, stock %.3f s / "
        "%.3f CPU-s\n",
        c.wall, c.cpu, d.wall, d.cpu, s.wall, s.cpu);
    // A ratio above 1 means the daemon needed more: 0.60 s against 0.40 s for curl prints 1.50.
    std::printf(
        "  ratios: wall daemon/curl %.2f, daemon/stock %.2f; CPU daemon/curl %.2f, "
        "daemon/stock %.2f\n",
        d.wall / c.wall, d.wall / s.wall, d.cpu / c.cpu, d.cpu / s.cpu);
    // Only the daemon's runs decide the exit status; a failed curl or stock run is marked in its
    // row and no more.
    const bool ok =
        std::all_of(daemon_runs.begin(), daemon_runs.end(), [](const Timing& t) { return t.ok; });
    return ok ? 0 : 1;
}
