// Starts the real daemon and the command-line client and checks how the process starts, ends
// and what it leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <ctime>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "KVBaseEvent.h"
#include "KVFilePathUtils.h"
#include "Net.h"
#include "RuntimeInfo.h"
#include "TempDir.h"

namespace TQ {
namespace {

using testing::ChildProcess;
using namespace std::chrono_literals;

const std::string kDaemon = std::string(RERERIDAZE_BIN_DIR) + "/rereridaze";
const std::string kCli = std::string(RERERIDAZE_BIN_DIR) + "/rereridaze-cli";
// The three events a daemon owns, by the role part of their names. The leftover checks walk this
// list, so an event with a new role goes unchecked until it is added here.
constexpr const char* kRoles[] = {"WORKING", "EXIT", "KEEP_SEED"};

// Role WORKING and pid 4242 give "TQRERERIDAZE_EVENT_WORKING_4242". The format has to match the
// daemon's, or the leftover checks would look for names that never exist and pass for nothing.
std::string EventName(const char* role, pid_t pid) {
    return std::string("TQRERERIDAZE_EVENT_") + role + "_" + std::to_string(pid);
}

// An object of a process killed earlier whose pid was reused does not count: only one created
// or touched since `since`.
bool EventExists(const std::string& name, std::time_t since) {
    // The newer of the two times decides, so an old object touched during the test still counts.
    // If stat fails, the function does not answer yet but lets Open decide.
    struct stat st {};
    if (::stat(("/dev/shm/" + name).c_str(), &st) == 0 &&
        std::max(st.st_mtime, st.st_ctime) < since)
        return false;
    KVBaseEvent e;
    return e.Open(name) == 0;
}

bool AnyEventOf(pid_t pid, std::time_t since) {
    for (const char* role : kRoles) {
        if (EventExists(EventName(role, pid), since))
            return true;
    }
    return false;
}

// Leaves out the root's own name, so expected lists begin with PORT or PID. A file that does not
// load gives an empty list.
std::vector<std::string> ElementNames(const std::string& path) {
    pugi::xml_document doc;
    std::vector<std::string> names;
    if (!doc.load_file(path.c_str()))
        return names;
    for (pugi::xml_node n : doc.document_element().children())
        names.push_back(n.name());
    return names;
}

class ShellProcess : public ::testing::Test {
protected:
    // Each call probes for a free port again, so successive starts need not share one. The range
    // runs on to 65535 because the probed port may be taken before the daemon binds it. The XDG
    // paths point into the test's own directory, which keeps the user's configuration and state
    // out of the run.
    std::map<std::string, std::string> Env() const {
        return {
            {"RERERIDAZE_PORT_RANGE", std::to_string(testing::FreeTcpPort()) + "-65535"},
            {"RERERIDAZE_TRACKERS", ""},
            {"RERERIDAZE_STAT_SERVER", ""},
            {"XDG_CONFIG_HOME", dir_ / "config"},
            {"XDG_STATE_HOME", dir_ / "state"},
            {"RERERIDAZE_DEBUG", "1"},  // the tests read the debug lines
        };
    }
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args,
                                        std::map<std::string, std::string> env = {}) {
        // Entries in env replace the default of the same name and leave the others alone; a test
        // that passes only a port range keeps the temporary XDG directories.
        auto all = Env();
        for (auto& kv : env)
            all[kv.first] = kv.second;
        std::vector<std::string> argv{kDaemon};
        argv.insert(argv.end(), args.begin(), args.end());
        return ChildProcess::Start(argv, all, log_);
    }
    std::unique_ptr<ChildProcess> StartWithRuntime() { return Start({"-runtime", runtime_}); }

    struct CliResult {
        int code = -1;
        std::string output;
    };
    CliResult Cli(const std::vector<std::string>& args) {
        // Each run writes to a file of its own, cli-1.log, cli-2.log and so on, so the output
        // returned belongs to that run only.
        const std::string out = dir_ / ("cli-" + std::to_string(++cli_runs_) + ".log");
        std::vector<std::string> argv{kCli};
        argv.insert(argv.end(), args.begin(), args.end());
        auto p = ChildProcess::Start(argv, {}, out);
        CliResult r;
        // The output is read only after the client has ended, when nothing more is written to it.
        // On a timeout the code stays -1 and the test is marked as failed.
        EXPECT_TRUE(p->WaitExit(r.code, 60s));
        r.output = testing::ReadFile(out);
        return r;
    }
    // Waits for readiness through the client, as a front-end would; the port it printed.
    uint16_t WaitReady() {
        const CliResult r = Cli({"wait-ready", "--runtime", runtime_});
        EXPECT_EQ(r.code, 0) << r.output;
        // atoi gives 0 for text that is not a number, which is why callers compare the result with
        // 0 before using it as a port.
        return static_cast<uint16_t>(std::atoi(r.output.c_str()));
    }
    // Uses EXPECT because a GoogleTest ASSERT cannot stand in a function that returns a value.
    // After a timeout the caller gets -1, which equals none of the exit codes expected here.
    static int WaitCode(ChildProcess& p, std::chrono::milliseconds timeout = 30s) {
        int code = -1;
        EXPECT_TRUE(p.WaitExit(code, timeout));
        return code;
    }
    std::string Log() const { return testing::ReadFile(log_); }

    // Taken when the fixture is built, before the test starts any process, so events created by
    // its daemons are not older than this. GoogleTest builds a new fixture for each test.
    const std::time_t test_start_ = std::time(nullptr);
    // Has to be declared before runtime_ and log_, whose initialisers use it; members are
    // initialised in declaration order.
    testing::TempDir dir_{"rrz-shell"};
    const std::string runtime_ = dir_ / "run/rt.xml";
    const std::string log_ = dir_ / "daemon.log";
    int cli_runs_ = 0;

    // The descriptor's parent directory must exist beforehand, as a daemon given a path in a
    // missing directory exits with 102.
    void SetUp() override { ASSERT_TRUE(KVFilePathUtils::CreateDirectories(dir_ / "run")); }
};

TEST_F(ShellProcess, WithoutRuntimeFileExits100AndCreatesNothing) {
    const std::vector<std::vector<std::string>> cases{
        {"-other", runtime_},
        {"-runtime"},  // a key that names no file
        {"-runtime", ""},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args[1] : args[0]);
        auto p = Start(args);
        // The pid is noted at the start because the event names to look for after the exit are
        // built from it.
        const pid_t pid = p->pid();
        EXPECT_EQ(WaitCode(*p), 100);
        EXPECT_FALSE(AnyEventOf(pid, test_start_));
    }
    std::vector<std::string> files;
    KVFilePathUtils::GetAllSons(dir_ / "run", files, KVFilePathUtils::kAll);
    EXPECT_TRUE(files.empty());
}

TEST_F(ShellProcess, DescriptorThatCannotBeWrittenExits102WithoutFile) {
    const std::string missing = dir_ / "missing/rt.xml";
    const std::vector<std::vector<std::string>> cases{
        {"-runtime", missing}, {"-runtime", dir_ / "run"},  // a directory
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size() > 1 ? args[1] : "(none)");
        auto p = Start(args);
        const pid_t pid = p->pid();
        EXPECT_EQ(WaitCode(*p), 102);
        EXPECT_FALSE(AnyEventOf(pid, test_start_));  // teardown released what was created
    }
    // The daemon must report the missing parent directory, not create it.
    EXPECT_FALSE(KVFilePathUtils::DirectoryExists(dir_ / "missing"));
    std::vector<std::string> files;
    // In the second case this directory itself was the descriptor path, so a partly written file
    // left inside it would be found here.
    KVFilePathUtils::GetAllSons(dir_ / "run", files, KVFilePathUtils::kAll);
    EXPECT_TRUE(files.empty());
}

TEST_F(ShellProcess, EveryPortTakenExits101WithDescriptorWithoutPort) {
    boost::asio::io_context io;
    namespace ip = boost::asio::ip;
    // Port 0 lets the system pick a free port, which this acceptor then holds. It must outlive the
    // daemon's attempt, since a range of just that one port leaves the daemon nothing to fall back
    // on.
    ip::tcp::acceptor holder(io, ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));
    const std::string only = std::to_string(holder.local_endpoint().port());

    auto p = Start({"-runtime", runtime_}, {{"RERERIDAZE_PORT_RANGE", only + "-" + only}});
    const pid_t pid = p->pid();
    // A front-end waiting for it learns that it ended rather than hanging.
    const CliResult waited =
        Cli({"wait-ready", "--runtime", runtime_, "--pid", std::to_string(pid)});
    EXPECT_EQ(WaitCode(*p), 101);
    EXPECT_EQ(waited.code, 1) << waited.output;

    // PORT is absent because a zero port is left out. That the rest is there shows the descriptor
    // is written before a port has been obtained, and that it survives the failed start.
    EXPECT_EQ(
        ElementNames(runtime_),
        (std::vector<std::string>{"PID", "PATH", "EVENT", "EXIT_EVENT", "KEEP_EVENT", "VER"}));
    RuntimeInfo info;
    ASSERT_TRUE(ReadRuntimeDescriptor(runtime_, info));
    EXPECT_EQ(info.pid, static_cast<uint64_t>(pid));
    EXPECT_FALSE(AnyEventOf(pid, test_start_));
}

TEST_F(ShellProcess, EventThatCannotBeCreatedExits103WithoutDescriptor) {
    // A directory where the event object would go cannot be replaced. `exec` keeps the shell's
    // pid, so the directory carries the daemon's pid. An earlier process of the same pid that was
    // killed may have left its event file there; it goes first, or mkdir fails.
    for (const char* role : kRoles) {
        SCOPED_TRACE(role);
        // Ends in an underscore with no pid, as the pid is known only once the shell runs. The
        // shell appends its own, so pid 4242 completes the WORKING name to
        // TQRERERIDAZE_EVENT_WORKING_4242.
        const std::string blocker = std::string("/dev/shm/TQRERERIDAZE_EVENT_") + role + "_";
        auto env = Env();
        // After -c and the script, sh takes the next argument as $0, so $0 is the blocker prefix,
        // $1 the daemon and $2 the descriptor path. The && matters: if mkdir fails, the daemon
        // does not run at all, and the test fails on the exit code instead of passing without an
        // obstacle.
        auto p = ChildProcess::Start(
            {"/bin/sh", "-c", "rm -f \"$0$$\"; mkdir \"$0$$\" && exec \"$1\" -runtime \"$2\"",
             blocker, kDaemon, runtime_},
            env, log_);
        const pid_t pid = p->pid();
        EXPECT_EQ(WaitCode(*p), 103);
        // The directory belongs to the test, so it is removed before AnyEventOf looks; what is
        // found after that would be an event the daemon had created and not released.
        rmdir((blocker + std::to_string(pid)).c_str());
        EXPECT_FALSE(KVFilePathUtils::FileExists(runtime_));
        EXPECT_FALSE(AnyEventOf(pid, test_start_));
    }
}

TEST_F(ShellProcess, StartedDaemonPublishesItselfAndExitsOnRequest) {
    auto p = StartWithRuntime();
    const pid_t pid = p->pid();
    const uint16_t port = WaitReady();
    ASSERT_NE(port, 0);

    EXPECT_EQ(ElementNames(runtime_),
              (std::vector<std::string>{"PORT", "PID", "PATH", "EVENT", "EXIT_EVENT", "KEEP_EVENT",
                                        "VER"}));
    RuntimeInfo info;
    ASSERT_TRUE(ReadRuntimeDescriptor(runtime_, info));
    EXPECT_EQ(info.port, port);
    EXPECT_EQ(info.pid, static_cast<uint64_t>(pid));
    char real[PATH_MAX];
    // The descriptor holds the resolved path, so the expected one is resolved too; a symbolic link
    // in the build directory would otherwise make them differ.
    ASSERT_NE(realpath(kDaemon.c_str(), real), nullptr);
    EXPECT_EQ(info.path, real);
    EXPECT_EQ(info.event, EventName("WORKING", pid));
    EXPECT_EQ(info.exit_event, EventName("EXIT", pid));
    EXPECT_EQ(info.keep_event, EventName("KEEP_SEED", pid));
    // A date such as "Jan  6 2025" has 11 characters, the day padded with a blank. Only the length
    // is checked, as the date itself varies.
    EXPECT_EQ(info.ver.size(), 11u);

    KVBaseEvent working;
    ASSERT_EQ(working.Open(info.event), 0);
    // A zero timeout only polls: once wait-ready has returned, the event must already be set.
    EXPECT_EQ(working.TimeLock(0), 0);
    EXPECT_TRUE(testing::WaitForListener("127.0.0.1", port));
    EXPECT_NE(Log().find("KVREReridazeApp: message handle:0x"), std::string::npos);

    EXPECT_EQ(Cli({"exit", "--runtime", runtime_}).code, 0);
    EXPECT_EQ(WaitCode(*p, 10s), 0);
    // The handle in working is still open at this point, so the names must be gone even while
    // another process holds one of the events.
    EXPECT_FALSE(AnyEventOf(pid, test_start_));
    // The descriptor stays, naming a process that has gone.
    EXPECT_TRUE(KVFilePathUtils::FileExists(runtime_));
    EXPECT_EQ(Cli({"exit", "--runtime", runtime_}).code, 1);
}

TEST_F(ShellProcess, SignalsEndTheProcessThroughTheMessageWindow) {
    struct Case {
        int signal;
        const char* debug_line;  // nullptr: none expected
    };
    const std::array<Case, 4> cases{{
        {SIGUSR1, "KVREReridazeApp: 升级，下载平台程序主动退出..."},
        {SIGUSR2, "KVREReridazeApp: 卸载，下载平台程序主动退出..."},
        {SIGTERM, "KVREReridazeApp: 关机，下载平台程序主动退出..."},
        {SIGINT, nullptr},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        // Emptied for each round, so that a line found below cannot come from the daemon of an
        // earlier signal.
        testing::WriteFile(log_, "");
        auto p = StartWithRuntime();
        // The signal must not be sent before the daemon is ready: until a handler is installed,
        // the default action of these signals kills the process, and the exit code would not be 0.
        ASSERT_NE(WaitReady(), 0);
        p->Signal(c.signal);
        EXPECT_EQ(WaitCode(*p, 10s), 0);
        if (c.debug_line != nullptr) {
            EXPECT_NE(Log().find(c.debug_line), std::string::npos);
        }
        // The text of the idle exit must be missing, which shows that the signal ended the process
        // and not a lack of connections.
        EXPECT_EQ(Log().find("长期无连接"), std::string::npos);
    }
}

TEST_F(ShellProcess, KeepSeedWithNothingToSeedEndsNormally) {
    auto p = StartWithRuntime();
    ASSERT_NE(WaitReady(), 0);
    EXPECT_EQ(Cli({"keep-seed", "--runtime", runtime_}).code, 0);
    // Code 0 within 10 s sets this apart from the idle exit, which gives 1.
    EXPECT_EQ(WaitCode(*p, 10s), 0);
}

TEST_F(ShellProcess, NothingConnectsSoItLeavesWithCode1) {
    auto p = StartWithRuntime();
    ASSERT_NE(WaitReady(), 0);
    // The limit is generous, since the daemon has to sit through its whole idle period first.
    EXPECT_EQ(WaitCode(*p, 90s), 1);
    EXPECT_NE(Log().find("KVREReridazeApp: 长期无连接，下载平台程序主动退出..."),
              std::string::npos);
}

TEST_F(ShellProcess, AnOpenConnectionKeepsItPastTheIdleExit) {
    auto p = StartWithRuntime();
    const uint16_t port = WaitReady();
    ASSERT_NE(port, 0);
    boost::asio::io_context io;
    namespace ip = boost::asio::ip;
    ip::tcp::socket client(io);
    // A bare TCP connection is enough: nothing is sent and no session is opened. The connect is
    // synchronous, so io never has to run.
    client.connect(ip::tcp::endpoint(ip::make_address("127.0.0.1"), port));
    // Past tick 20, where a daemon that ignored the connection would have left.
    std::this_thread::sleep_for(26s);
    EXPECT_TRUE(p->Running());
    // The client socket is still open, so this also shows that a connection does not hold up a
    // requested exit.
    EXPECT_EQ(Cli({"exit", "--runtime", runtime_}).code, 0);
    EXPECT_EQ(WaitCode(*p, 10s), 0);
}

TEST_F(ShellProcess, UnknownEngineSettingRefusesToStartBeforeCreatingAnything) {
    // Three ways to be wrong: an unknown name, a value that does not fit the setting, and an entry
    // with no equals sign.
    for (const std::string bad : {"no_such_setting=1", "enable_dht=maybe", "listen_interfaces"}) {
        SCOPED_TRACE(bad);
        auto p = Start({"-runtime", runtime_}, {{"RERERIDAZE_ENGINE_SETTINGS", bad}});
        const pid_t pid = p->pid();
        // Code 2 differs from the start-up failures 100 to 103, so a caller can tell a bad setting
        // from them. The log must name the variable to be corrected.
        EXPECT_EQ(WaitCode(*p), 2);
        EXPECT_FALSE(AnyEventOf(pid, test_start_));
        EXPECT_FALSE(KVFilePathUtils::FileExists(runtime_));
        EXPECT_NE(Log().find("RERERIDAZE_ENGINE_SETTINGS"), std::string::npos) << Log();
    }
}

TEST(RereridazeCli, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // In order: no command, an unknown one, a command without its descriptor path, and a timeout
    // that is not a number. The last must be refused as a usage error rather than wait for a file
    // that will not appear.
    const std::array<Case, 4> cases{{
        {{}, 2},
        {{"no-such-command"}, 2},
        {{"exit"}, 2},
        {{"wait-ready", "--runtime", "/nonexistent/rt.xml", "--timeout", "x"}, 2},
    }};
    testing::TempDir dir;
    for (const Case& c : cases) {
        std::vector<std::string> argv{kCli};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto p = ChildProcess::Start(argv, {}, dir / "cli.log");
        int code = -1;
        ASSERT_TRUE(p->WaitExit(code, 30s));
        EXPECT_EQ(code, c.code) << (c.args.empty() ? "" : c.args[0]);
    }
}

}  // namespace
}  // namespace TQ
