// The command handling of the daemon binary itself: tokens across processes, and the seed list
// file when the daemon dies in the middle of its work.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "KVControlClient.h"
#include "KVProcess.h"
#include "Net.h"
#include "RuntimeInfo.h"
#include "SeedFile.h"
#include "TaskStatusRecord.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "ipc_daemon_fixture.h"

namespace TQ {
namespace {

namespace pb = ORBIVEX_NAMESPACE;
namespace fs = std::filesystem;
using ::TQ::testing::ChildProcess;
using ::TQ::testing::TempDir;
using ::TQ::testing::WaitUntil;
using namespace std::chrono_literals;

pb::KVCommand Command(pb::CommandType type, const std::string& session) {
    pb::KVCommand c;
    c.set_type(type);
    c.set_session(session);
    return c;
}

// Callers get the token back even when a step failed, because the EXPECT checks only record the
// failure. The ASSERT forms cannot be used in a function that returns a value.
std::string OpenSession(KVControlClient& client, std::uint16_t port) {
    std::string error;
    EXPECT_TRUE(client.Connect(port, error)) << error;
    pb::KVCommandResult r;
    EXPECT_TRUE(client.OpenSession("client", "tag", r, error)) << error;
    EXPECT_EQ(r.code(), pb::OK);
    return r.session();
}

// One token is shown to both daemons. The second must answer BAD_SESSION, and the first must still
// answer OK afterwards, which shows that the refusal came from the other process and not from a
// token that had gone stale.
TEST(ServiceProcess, TokenOfAnotherDaemonDoesNotVerify) {
    ipc_test::Daemon first;
    ipc_test::Daemon second;
    ASSERT_NE(first.port(), 0);
    ASSERT_NE(second.port(), 0);
    KVControlClient a;
    KVControlClient b;
    const std::string token = OpenSession(a, first.port());
    OpenSession(b, second.port());

    std::string error;
    pb::KVCommandResult r;
    // Exec returning true says only that the exchange worked. The refusal itself arrives in
    // r.code(), so transport and verdict are checked separately.
    ASSERT_TRUE(b.Exec(Command(pb::KEEP_ALIVE, token), r, error)) << error;
    EXPECT_EQ(r.code(), pb::BAD_SESSION);
    ASSERT_TRUE(a.Exec(Command(pb::KEEP_ALIVE, token), r, error)) << error;
    EXPECT_EQ(r.code(), pb::OK);
}

// A daemon started on a fixed runtime directory, so that a second one can follow it there.
class DaemonRun {
public:
    // Starts the daemon and blocks until its runtime descriptor shows a port. The old runtime.xml
    // is removed first, since a killed daemon can leave one behind and the wait below would take
    // its port for the new one.
    explicit DaemonRun(const TempDir& dir) : dir_(dir) {
        fs::remove(runtime());
        // The range starts at a port found free and runs up to 500 further, capped at the highest
        // valid port: 40000 gives 40000-40500, 65300 gives 65300-65535.
        const unsigned first = ::TQ::testing::FreeTcpPort();
        std::map<std::string, std::string> env = {
            {"RERERIDAZE_PORT_RANGE",
             std::to_string(first) + "-" + std::to_string(std::min(first + 500u, 65535u))},
            {"RERERIDAZE_TRACKERS", ""},
            {"RERERIDAZE_STAT_SERVER", ""},
            {"RERERIDAZE_ENGINE_SETTINGS",
             "enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false,"
             "listen_interfaces=127.0.0.1:0"},
            {"XDG_CONFIG_HOME", dir / "config"},
            {"XDG_STATE_HOME", dir / "state"},
        };
        process_ =
            ChildProcess::Start(::TQ::testing::DaemonArgv(runtime()), env, dir / "daemon.log");
        RuntimeInfo info;
        // The result of the wait is not passed on, so each test asserts a non-zero port() before
        // it uses the daemon.
        WaitUntil([&] { return ReadRuntimeDescriptor(runtime(), info) && info.port != 0; }, 60s);
        port_ = info.port;
    }
    std::string runtime() const { return dir_ / "runtime.xml"; }
    std::uint16_t port() const { return port_; }
    ChildProcess& process() { return *process_; }

private:
    // Held by reference: the TempDir must outlive the run, so tests declare the directory before
    // the DaemonRun.
    const TempDir& dir_;
    std::unique_ptr<ChildProcess> process_;
    std::uint16_t port_ = 0;
};

// The ten-tick activity check: seeds and recently checked sessions keep a daemon without
// connections alive; a session that only connected does not.
TEST(ServiceProcess, SeedsAndCheckedSessionsCountAsActivity) {
    TempDir with_seed_dir;
    {
        const std::string save = with_seed_dir / "save";
        fs::create_directories(save);
        ::TQ::testing::WriteRandomFile(save + "/s.bin", 32 * 1024, 3);
        auto made = ::TQ::testing::MakeTorrent(save + "/s.bin", with_seed_dir / "s.torrent", {}, {},
                                               16 * 1024);
        pb::KVSeeds seeds;
        auto* task = seeds.add_seeds()->mutable_task();
        task->set_save_path(::TQ::testing::DaemonPath(save));
        task->set_torrent_path(::TQ::testing::DaemonPath(made.path));
        // The list has to be in place before the DaemonRun below is constructed, because the
        // daemon gets this seed from the file and no client ever adds it.
        ASSERT_TRUE(WriteSeedFile(with_seed_dir / "seeds.pb", seeds));
    }
    TempDir refreshing_dir;
    TempDir connect_only_dir;
    // Each daemon has a directory of its own, so neither the seed list nor the runtime descriptor
    // of one can influence how long another stays up.
    DaemonRun with_seed(with_seed_dir);
    DaemonRun refreshing(refreshing_dir);
    DaemonRun connect_only(connect_only_dir);
    ASSERT_NE(with_seed.port(), 0);
    ASSERT_NE(refreshing.port(), 0);
    ASSERT_NE(connect_only.port(), 0);

    // Only the token leaves the block below. Both clients end with it, so from then on neither
    // daemon has a standing connection that could count in its favour.
    std::string refreshing_token;
    {
        KVControlClient c;
        refreshing_token = OpenSession(c, refreshing.port());
        KVControlClient d;
        OpenSession(d, connect_only.port());
    }
    // Past tick 30: an idle daemon leaves at tick 20.
    const auto until = std::chrono::steady_clock::now() + 34s;
    // Every turn connects anew, checks the token once and closes before sleeping. With 4 s pauses
    // that makes about nine checks in 34 s, and between them the daemon has no connection, so the
    // checked session is what has to keep it alive.
    while (std::chrono::steady_clock::now() < until) {
        KVControlClient c;
        std::string error;
        ASSERT_TRUE(c.Connect(refreshing.port(), error)) << error;
        pb::KVCommandResult r;
        ASSERT_TRUE(c.Exec(Command(pb::KEEP_ALIVE, refreshing_token), r, error)) << error;
        ASSERT_EQ(r.code(), pb::OK);
        c.Close();
        std::this_thread::sleep_for(4s);
    }
    // The two survivors are looked at before the wait for the third. Nothing refreshes the session
    // once the loop has ended, so after a wait of up to 20 s the refreshed daemon might rightly
    // have gone idle as well.
    EXPECT_TRUE(with_seed.process().Running());
    EXPECT_TRUE(refreshing.process().Running());
    int code = -1;
    ASSERT_TRUE(connect_only.process().WaitExit(code, 20s));
    // The idle exit is told apart by its code: a daemon that was asked to exit returns 0, as the
    // graceful stop test expects.
    EXPECT_EQ(code, 1) << "idle exit";
}

// Thread name -> how many threads carry it, read from /proc.
std::map<std::string, int> ThreadNames(pid_t pid) {
    // Each entry below /proc/<pid>/task is one thread and its comm file holds the name. A process
    // that is gone gives an empty map, and a thread that ends between the listing and the read is
    // skipped because getline fails.
    std::map<std::string, int> names;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& t : fs::directory_iterator(tasks, ec)) {
        std::ifstream in(t.path() / "comm");
        std::string name;
        if (std::getline(in, name))
            ++names[name];
    }
    return names;
}

// ThreadSanitizer's runtime starts a background thread of its own, which keeps the name.
#if defined(__SANITIZE_THREAD__)
constexpr int kRuntimeThreads = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// GCC announces the sanitizer with a macro, Clang through __has_feature. The inner #if is nested
// because a preprocessor without __has_feature could not parse it on the same line as the
// defined() test.
constexpr int kRuntimeThreads = 1;
#else
constexpr int kRuntimeThreads = 0;
#endif
#else
constexpr int kRuntimeThreads = 0;
#endif

// top -H and /proc tell every thread apart: only the main thread keeps the program's name.
TEST(ServiceProcess, EveryThreadCarriesANameOfItsOwn) {
    TempDir dir;
    const std::string save = dir / "save";
    fs::create_directories(save);
    ::TQ::testing::WriteRandomFile(save + "/s.bin", 32 * 1024, 5);
    auto made = ::TQ::testing::MakeTorrent(save + "/s.bin", dir / "s.torrent", {}, {}, 16 * 1024);
    pb::KVSeeds seeds;
    auto* task = seeds.add_seeds()->mutable_task();
    task->set_save_path(save);
    task->set_torrent_path(made.path);
    // The resume path gives the test a file to wait for, and its appearance marks the point where
    // the seed has been through its start.
    task->set_resume_path(dir / "s.resume");
    ASSERT_TRUE(WriteSeedFile(dir / "seeds.pb", seeds));
    DaemonRun daemon(dir);
    ASSERT_NE(daemon.port(), 0);
    KVControlClient c;
    OpenSession(c, daemon.port());
    const pid_t pid = daemon.process().pid();
    // the seed has started, checked its file and saved its resume data
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "s.resume"); }, 30s));
    // A new Linux thread carries its creator's name until it is renamed, so a snapshot taken too
    // early could show extra threads under the wrong name. Waiting for these four lets the
    // start-up settle first.
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto names = ThreadNames(pid);
            return names.count("rrz-keeper") && names.count("lt-network") &&
                   names.count("lt-disk") && names.count("rrz-resume");
        },
        30s));

    // This is the list of permitted names, not of required ones: rrz-stat and lt-hash may be
    // absent without failing the test.
    const std::set<std::string> known = {"rereridaze", "rrz-ipc",    "rrz-keeper",
                                         "rrz-alerts", "rrz-resume", "rrz-stat",
                                         "lt-network", "lt-disk",    "lt-hash"};
    const auto names = ThreadNames(pid);
    for (const auto& [name, count] : names)
        EXPECT_EQ(known.count(name), 1u) << "unnamed or unknown thread \"" << name << "\"";
    // Under ThreadSanitizer two threads are expected here, otherwise one. A higher count means
    // that some thread was started without being given a name.
    EXPECT_EQ(names.at("rereridaze"), 1 + kRuntimeThreads)
        << "only the main thread keeps the program's name";
    // A missing name is counted as 0, so it shows up as a failed expectation with the name printed
    // instead of an exception from at().
    for (const char* one : {"rrz-ipc", "rrz-keeper", "rrz-alerts", "rrz-resume"})
        EXPECT_EQ(names.count(one) ? names.at(one) : 0, 1) << one;
    // a thread the network thread starts (asio's resolver, for one) inherits its name
    EXPECT_GE(names.count("lt-network") ? names.at("lt-network") : 0, 1);
}

// The crash reports a daemon left: below its state directory, or under wine in
// %LOCALAPPDATA%\<product key>\crashes of the prefix's users.
std::vector<std::string> CrashReports(const std::string& state_dir,
                                      const std::string& product_key) {
    std::vector<fs::path> dirs = {fs::u8path(state_dir)};
    if (::TQ::testing::UnderWine()) {
        const char* prefix = std::getenv("WINEPREFIX");
        const char* home = std::getenv("HOME");
        // WINEPREFIX wins when it is set; otherwise wine's default prefix below the home directory
        // is searched.
        const fs::path users = prefix != nullptr
                                   ? fs::path(prefix) / "drive_c/users"
                                   : fs::path(home != nullptr ? home : "/") / ".wine/drive_c/users";
        std::error_code ec;
        for (const auto& user : fs::directory_iterator(users, ec))
            dirs.push_back(user.path() / "AppData/Local" / product_key / "crashes");
    }
    std::vector<std::string> reports;
    for (const fs::path& dir : dirs) {
        std::error_code ec;
        // A directory that does not exist sets ec and the loop body never runs, so it counts as
        // holding no reports. An error during the walk ends the search of that directory only.
        for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
             it.increment(ec)) {
            // rfind with position 0 is a prefix test: "crash-1.txt" matches, "old-crash-1.txt"
            // does not.
            if (it->path().filename().string().rfind("crash-", 0) == 0)
                reports.push_back(it->path());
        }
    }
    return reports;
}

// A front-end that stops its tasks and exits at once: the engine posts the stops' last events
// while it is being destroyed, and a graceful stop still waiting for its resume data must not
// bring the daemon down on its way out.
TEST(ServiceProcess, ExitWithGracefulStopsInFlightIsClean) {
    // The twenty torrents are made once and reused by all five daemons below; only the pause
    // between the last stop and the exit request changes from round to round.
    TempDir data;
    std::vector<pb::KVTaskParam> params;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "t" + std::to_string(i);
        const std::string save = data / ("save-" + name);
        fs::create_directories(save);
        ::TQ::testing::WriteRandomFile(save + "/" + name + ".bin", 32 * 1024, i + 1);
        auto made = ::TQ::testing::MakeTorrent(save + "/" + name + ".bin",
                                               data / (name + ".torrent"), {}, {}, 16 * 1024);
        pb::KVTaskParam p;
        p.set_save_path(::TQ::testing::DaemonPath(save));
        p.set_torrent_path(::TQ::testing::DaemonPath(made.path));
        p.set_resume_path(::TQ::testing::DaemonPath(data / (name + ".resume")));
        params.push_back(p);
    }
    // With 0 ms the exit request follows right behind the accepted stops, while 50 ms gives some
    // of them time to finish. The steps between catch the shutdown at different stages.
    for (int delay_ms : {0, 1, 5, 20, 50}) {
        SCOPED_TRACE("delay " + std::to_string(delay_ms) + " ms");
        // Under wine the reports land in a user directory shared by all daemons of the prefix. A
        // key made from the delay and the process id keeps reports of other rounds or test runs
        // out of this count.
        const std::string product_key = "RereridazeStops" + std::to_string(delay_ms) + "-" +
                                        std::to_string(::TQ::KVProcess::CurrentId());
        ipc_test::Daemon daemon({{"RERERIDAZE_PRODUCT_KEY", product_key}});
        ASSERT_NE(daemon.port(), 0);
        KVControlClient c;
        const std::string token = OpenSession(c, daemon.port());
        std::string error;
        std::vector<std::string> keys;
        for (const auto& p : params) {
            pb::KVCommand add = Command(pb::ADD_TASK, token);
            *add.mutable_task() = p;
            pb::KVCommandResult r;
            ASSERT_TRUE(c.Exec(add, r, error)) << error;
            ASSERT_EQ(r.code(), pb::OK) << r.error();
            keys.push_back(r.task_key());
        }
        // All tasks must be seeding before the first stop goes out, so that every stop meets a
        // running task. Waiting one by one costs little, as a task that is already seeding passes
        // at its first query.
        for (const std::string& key : keys) {
            pb::KVTaskCommand status;
            status.set_type(pb::QUERY_STATUS);
            status.set_session(token);
            status.set_task_key(key);
            ASSERT_TRUE(WaitUntil(
                [&] {
                    pb::KVTaskCommandResult r;
                    TaskStatusRecord rec{};
                    // The record travels as raw bytes and is copied into the struct, so its size
                    // must match exactly. Any other reply counts as not ready yet and is asked for
                    // again until the 30 s run out.
                    if (!c.Exec(status, r, error) || r.code() != pb::OK ||
                        r.data().size() != sizeof rec)
                        return false;
                    std::memcpy(&rec, r.data().data(), sizeof rec);
                    return rec.state == 5;  // finished and seeding
                },
                30s));
        }
        for (const std::string& key : keys) {
            pb::KVTaskCommand stop;
            stop.set_type(pb::STOP);
            stop.set_session(token);
            stop.set_task_key(key);
            pb::KVTaskCommandResult r;
            ASSERT_TRUE(c.Exec(stop, r, error)) << error;
            ASSERT_EQ(r.code(), pb::OK);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        const auto asked = ::TQ::testing::AskDaemon(daemon.process(), daemon.runtime(),
                                                    ::TQ::testing::Ask::kExit, daemon.dir().path());
        int code = -1;
        ASSERT_TRUE(daemon.process().WaitExit(code, 60s));
        EXPECT_EQ(code, 0);
        // Comparing with an empty vector, rather than testing empty(), makes a failure print the
        // paths of the reports found.
        EXPECT_EQ(CrashReports(daemon.dir() / "state", product_key), std::vector<std::string>{});
    }
}

// Three rounds run on one directory. In each, clients keep changing the seed list until the daemon
// is killed; then the file must still parse and name all six stable tasks. Whether the churned
// tasks are listed is left open, since the kill may fall on either side of a change.
TEST(ServiceProcess, SeedFileStaysWholeWhenTheDaemonIsKilledMidChurn) {
    TempDir dir;
    struct Task {
        pb::KVTaskParam param;
        std::string key;
    };
    std::vector<Task> tasks;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "t" + std::to_string(i);
        const std::string save = dir / ("save-" + name);
        fs::create_directories(save);
        ::TQ::testing::WriteRandomFile(save + "/" + name + ".bin", 32 * 1024, i + 1);
        auto made = ::TQ::testing::MakeTorrent(save + "/" + name + ".bin",
                                               dir / (name + ".torrent"), {}, {}, 16 * 1024);
        Task t;
        t.param.set_save_path(::TQ::testing::DaemonPath(save));
        t.param.set_torrent_path(::TQ::testing::DaemonPath(made.path));
        t.param.set_seed(true);
        // The key is known from the torrent itself, so the churners can address a task without
        // taking it from the reply to ADD_TASK.
        t.key = made.info_hash_hex;
        tasks.push_back(t);
    }
    // The first six stay on the list throughout; the other six come and go.
    const std::size_t stable = 6;
    // Every task has its own save directory, so the save path identifies it in the list. The form
    // sent to the daemon is kept here, because that is what the file is compared with.
    std::set<std::string> stable_paths;
    for (std::size_t i = 0; i < stable; ++i)
        stable_paths.insert(tasks[i].param.save_path());

    const std::string seeds_path = dir / "seeds.pb";
    // The fixed seed repeats the same pauses in every run, though thread timing still varies where
    // the kill lands.
    std::mt19937 rng(12345);
    for (int round = 0; round < 3; ++round) {
        DaemonRun daemon(dir);
        ASSERT_NE(daemon.port(), 0) << "round " << round;
        // The stable tasks are added once only. Later rounds rely on the file to carry them from
        // one killed daemon to the next, so a loss is not covered up by adding them again.
        if (round == 0) {
            KVControlClient c;
            const std::string token = OpenSession(c, daemon.port());
            for (std::size_t i = 0; i < stable; ++i) {
                pb::KVCommand add = Command(pb::ADD_TASK, token);
                *add.mutable_task() = tasks[i].param;
                pb::KVCommandResult r;
                std::string error;
                ASSERT_TRUE(c.Exec(add, r, error)) << error;
                ASSERT_EQ(r.code(), pb::OK) << r.error();
            }
        }

        std::atomic<bool> stop{false};
        std::atomic<int> commands{0};
        std::vector<std::thread> churners;
        for (int w = 0; w < 3; ++w) {
            churners.emplace_back([&, w] {
                KVControlClient c;
                std::string error;
                if (!c.Connect(daemon.port(), error))
                    return;
                pb::KVCommandResult r;
                if (!c.OpenSession("churn" + std::to_string(w), "", r, error))
                    return;
                const std::string token = r.session();
                for (int n = 0; !stop.load(); ++n) {
                    // Each worker alternates between two tasks of its own: worker 0 uses 6 and 7,
                    // worker 1 uses 8 and 9, worker 2 uses 10 and 11. No two workers touch the
                    // same task, and the shared vector is only read.
                    const Task& t = tasks[stable + w * 2 + n % 2];
                    pb::KVCommand add = Command(pb::ADD_TASK, token);
                    *add.mutable_task() = t.param;
                    // A failed exchange is the expected end once the daemon has been killed, so
                    // the thread just returns. Reply codes are not looked at, as only the traffic
                    // matters here.
                    if (!c.Exec(add, r, error))
                        return;
                    pb::KVTaskCommand make;
                    make.set_type(pb::MAKE_SEED);
                    make.set_session(token);
                    make.set_task_key(t.key);
                    pb::KVTaskCommandResult tr;
                    if (!c.Exec(make, tr, error))
                        return;
                    pb::KVCommand clear = Command(pb::CLEAR_TASK, token);
                    *clear.mutable_task() = t.param;
                    if (!c.Exec(clear, r, error))
                        return;
                    // Counted after a full add, make and clear turn, so the 60 commands awaited
                    // below stand for 20 turns over all workers.
                    commands += 3;
                }
            });
        }
        ASSERT_TRUE(WaitUntil([&] { return commands.load() >= 60; }, 60s));
        // A further 0 to 699 ms moves the kill to a different point of the churn in each round.
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 700));
        // SIGKILL cannot be caught, so the daemon gets no chance to finish a write or tidy up. The
        // churners are still sending at this point, which is why stop is set only afterwards.
        daemon.process().Signal(SIGKILL);
        int code = 0;
        // The process must be gone before the file is read and before the next round starts a
        // daemon on the same directory.
        EXPECT_TRUE(daemon.process().WaitExit(code, 10s));
        stop = true;
        // The threads hold references to locals of this round, so they have to end before the
        // scope does.
        for (auto& t : churners)
            t.join();

        pb::KVSeeds seeds;
        ASSERT_TRUE(ReadSeedFile(seeds_path, seeds)) << "round " << round;
        std::set<std::string> found;
        for (const auto& info : seeds.seeds())
            found.insert(info.task().save_path());
        for (const auto& path : stable_paths) {
            EXPECT_EQ(found.count(path), 1u) << "round " << round << ": " << path;
        }
    }

    // A daemon started on what the last one left serves as usual and keeps the list.
    DaemonRun last(dir);
    ASSERT_NE(last.port(), 0);
    KVControlClient c;
    EXPECT_FALSE(OpenSession(c, last.port()).empty());
    // At least six entries, not exactly six, because a churned task may have been on the list when
    // the last daemon died. The size is tested first so that seeds(0) exists.
    ASSERT_TRUE(WaitUntil(
        [&] {
            pb::KVSeeds seeds;
            return ReadSeedFile(seeds_path, seeds) && seeds.seeds_size() >= int(stable) &&
                   seeds.seeds(0).task().start();
        },
        30s));
}

}  // namespace
}  // namespace TQ
