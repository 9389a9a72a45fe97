// The daemon's --help and --version: answered without starting anything, while every other
// command line starts (or refuses to start) exactly as before.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "KVBaseEvent.h"
#include "KVFilePathUtils.h"
#include "KVProductSettings.h"
#include "KVREReridazeApp.h"
#include "Net.h"
#include "RuntimeInfo.h"
#include "TempDir.h"

namespace {

using TQ::testing::ProgramRun;

// Runs the built daemon as a child process and compares its exit code, standard output and
// standard error with what each command line should give. Daemon() serves the tests in which the
// program ends by itself. The last test uses ChildProcess directly, because it has to wait for the
// runtime descriptor, send a signal and only then read the logs. The path is the native build's,
// so these tests do not follow RERERIDAZE_WINE_BIN_DIR.
const std::string kDaemon = RERERIDAZE_BIN_DIR "/rereridaze";

// Nothing here adds -runtime: a case that wants a descriptor passes the option and its path
// itself.
ProgramRun Daemon(const std::vector<std::string>& args, const TQ::testing::TempDir& dir) {
    std::vector<std::string> argv{kDaemon};
    argv.insert(argv.end(), args.begin(), args.end());
    // Should the daemon start after all, it must stay on loopback and leave soon.
    return TQ::testing::RunProgram(
        argv, dir.path(),
        {{"RERERIDAZE_ENGINE_SETTINGS",
          "enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false,"
          "listen_interfaces=127.0.0.1:0"},
         {"RERERIDAZE_TRACKERS", ""},
         {"RERERIDAZE_STAT_SERVER", ""},
         {"XDG_CONFIG_HOME", dir / "config"},
         {"XDG_STATE_HOME", dir / "state"}});
}

TEST(DaemonUsage, HelpListsEverySettingExitCodeAndSignal) {
    TQ::testing::TempDir dir("rrz-daemon-help");
    const ProgramRun run = Daemon({"--help"}, dir);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // rfind with position 0 can match only at the very start, so this is a prefix test; the other
    // tests use the same form.
    EXPECT_EQ(run.out.rfind("Usage: rereridaze -runtime FILE\n", 0), 0u) << run.out;
    // Walking the program's own table means that a setting added there without a line in the help
    // fails here.
    for (const TQ::ProductSettings::Setting& s : TQ::ProductSettings::Table()) {
        // The newline, the indent and the trailing space pin the name to the start of an entry, so
        // neither a mention in running text nor a longer name with the same beginning counts.
        EXPECT_NE(run.out.find(std::string("\n  ") + s.env + " "), std::string::npos)
            << s.env << " is not documented";
        // Built-in secrets stay out of the help and so out of the manual page.
        if (s.secret && *s.fallback != '\0') {
            // An empty fallback has to be left out above: find("") returns 0 for any text, so the
            // expectation would fail.
            EXPECT_EQ(run.out.find(s.fallback), std::string::npos) << s.env;
        }
    }
    using App = TQ::KVREReridazeApp;
    // The int() casts give the braced list one element type, which the loop needs to deduce it.
    for (int code : {int(App::kExitRequested), int(App::kExitIdle), 2, int(App::kExitNoRuntime),
                     int(App::kExitServerFailed), int(App::kExitDescriptorFailed),
                     int(App::kExitEventFailed)}) {
        // The code must open an indented line and be followed by spaces and some text. For 2, an
        // entry starting with 20 does not match, since a space has to come right after the 2.
        EXPECT_TRUE(std::regex_search(run.out, std::regex("\n  " + std::to_string(code) + " +\\S")))
            << "exit code " << code;
    }
    for (const char* signal : {"SIGINT", "SIGTERM", "SIGUSR1", "SIGUSR2"})
        EXPECT_NE(run.out.find(signal), std::string::npos) << signal;
}

TEST(DaemonUsage, VersionNamesTheProgramVersionAndBuildStamp) {
    TQ::testing::TempDir dir("rrz-daemon-help");
    const ProgramRun run = Daemon({"--version"}, dir);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    // regex_match has to cover the whole output, so a third line would fail. The day is padded
    // with a space to two characters: " 5" and "17" both fit.
    EXPECT_TRUE(std::regex_match(
        run.out,
        std::regex("rereridaze 1\\.1\\.1\\.117\nbuild stamp: "
                   "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] \\d\\d:\\d\\d:\\d\\d \\d{4}\n")))
        << run.out;
}

TEST(DaemonUsage, OnlyTheExactOptionsAnswerAndNothingStarts) {
    // prints settles both streams: true expects output and an empty standard error, false the
    // reverse.
    struct Case {
        std::vector<std::string> args;
        int code;
        bool prints;  // something on standard output
    };
    TQ::testing::TempDir dir("rrz-daemon-help");
    const std::string runtime = dir / "rt.xml";
    // The first two cases put the option before and after a complete -runtime pair, so it has to
    // win in either position over a command line that could start the daemon.
    const std::vector<Case> cases = {
        {{"--help", "-runtime", runtime}, 0, true},
        {{"-runtime", runtime, "--version"}, 0, true},
        // near misses are not options: the start-up without -runtime as before
        {{"-h"}, TQ::KVREReridazeApp::kExitNoRuntime, false},
        {{"-help"}, TQ::KVREReridazeApp::kExitNoRuntime, false},
        {{"help"}, TQ::KVREReridazeApp::kExitNoRuntime, false},
        {{"--Version"}, TQ::KVREReridazeApp::kExitNoRuntime, false},
        {{}, TQ::KVREReridazeApp::kExitNoRuntime, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const ProgramRun run = Daemon(c.args, dir);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(!run.out.empty(), c.prints) << run.out;
        // answered: nothing on standard error; refused: one line that says so
        EXPECT_EQ(run.err.empty(), c.prints) << run.err;
        // The cases share one directory, so a descriptor written by one case fails the later ones
        // too.
        EXPECT_FALSE(TQ::KVFilePathUtils::FileExists(runtime));
    }
}

TEST(DaemonUsage, WrongCommandLineSaysWhatIsWrongOnOneLine) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string says;
    };
    TQ::testing::TempDir dir("rrz-daemon-usage");
    // The parent directories do not exist, so the command line is accepted and the failure comes
    // later, at writing the descriptor: 102 instead of 100.
    const std::string missing_dir = dir / "no/such/dir/rt.xml";
    // Several complaints share one line, joined by "; ". says holds only the beginning of that
    // line, so some entries stop before the hint.
    const std::vector<Case> cases = {
        {{}, 100, "rereridaze: missing -runtime FILE (the runtime descriptor to write)"},
        {{"--bogus"},
         100,
         "rereridaze: unknown option '--bogus'; missing -runtime FILE (the runtime descriptor "
         "to write)"},
        {{"-h"}, 100, "rereridaze: unknown option '-h'; missing -runtime FILE"},
        {{"-runtime"}, 100, "rereridaze: -runtime names no FILE (the runtime descriptor to write)"},
        {{"stray", "-runtime"},
         100,
         "rereridaze: unexpected argument 'stray'; -runtime names no FILE"},
        // a start-up failure after the command line: what failed, without the hint
        {{"-runtime", missing_dir},
         102,
         "rereridaze: cannot write the runtime descriptor " + missing_dir},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const ProgramRun run = Daemon(c.args, dir);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_EQ(run.out, "");
        // This also rules out an empty standard error, for which the one-line check below would
        // hold: find gives npos, and size() - 1 wraps round to the same value.
        EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << run.err;
        // exactly one line
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        if (c.code == 100) {
            EXPECT_NE(run.err.find("; try 'rereridaze --help'\n"), std::string::npos) << run.err;
        }
    }
}

// A daemon that runs and ends normally writes nothing on standard error unless asked to; with
// RERERIDAZE_DEBUG=1 its debug lines appear. Unknown arguments beside -runtime are ignored, with
// a warning, and --runtime is the same key.
TEST(DaemonUsage, QuietUnlessAskedOrWarned) {
    // A null debug passes kUnset for RERERIDAZE_DEBUG, while "0" sets it explicitly; neither case
    // expects any lines.
    struct Case {
        const char* what;
        std::vector<std::string> args;  // after the descriptor path
        const char* runtime_key;
        const char* debug;
        std::vector<std::string> err_lines;  // the beginnings of standard error's lines
    };
    const std::vector<Case> cases = {
        {"quiet", {}, "-runtime", nullptr, {}},
        {"debug",
         {},
         "-runtime",
         "1",
         {"KVREReridazeApp: message handle:0x", "KVREReridazeApp: 关机，下载平台程序主动退出..."}},
        {"debug off", {}, "--runtime", "0", {}},
        {"ignored argument",
         {"--bogus"},
         "-runtime",
         nullptr,
         {"rereridaze: ignoring unknown option '--bogus'; try 'rereridaze --help'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TQ::testing::TempDir dir("rrz-daemon-quiet");
        std::vector<std::string> argv{kDaemon, c.runtime_key, dir / "rt.xml"};
        // The extra arguments follow the descriptor path, so that "--bogus" is not taken for the
        // FILE of the runtime key.
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The free port only begins a range: 40000 would give "40000-40200", which leaves other
        // ports if the first is taken meanwhile.
        const unsigned first = TQ::testing::FreeTcpPort();
        std::map<std::string, std::string> env = {
            {"RERERIDAZE_ENGINE_SETTINGS",
             "enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false,"
             "listen_interfaces=127.0.0.1:0"},
            {"RERERIDAZE_TRACKERS", ""},
            {"RERERIDAZE_STAT_SERVER", ""},
            {"RERERIDAZE_PORT_RANGE", std::to_string(first) + "-" + std::to_string(first + 200)},
            {"XDG_CONFIG_HOME", dir / "config"},
            {"XDG_STATE_HOME", dir / "state"},
            {"RERERIDAZE_DEBUG", c.debug != nullptr ? c.debug : TQ::testing::kUnset},
        };
        auto daemon = TQ::testing::ChildProcess::Start(argv, env, dir / "out.log", dir / "err.log");
        // Filled by the polling below; its event name is needed for the second wait.
        TQ::RuntimeInfo info;
        ASSERT_TRUE(TQ::testing::WaitUntil(
            [&] { return TQ::ReadRuntimeDescriptor(dir / "rt.xml", info) && info.port != 0; },
            std::chrono::seconds(20)));
        // past the message window's creation, which writes the first debug line
        ASSERT_TRUE(TQ::testing::WaitUntil(
            [&] {
                TQ::KVBaseEvent working;
                // The event is opened afresh at each poll, and TimeLock is reached only once Open
                // has succeeded, so an event that does not exist yet just means another try.
                return working.Open(info.event) == 0 && working.TimeLock(0) == 0;
            },
            std::chrono::seconds(20)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        daemon->Signal(SIGTERM);  // the system shutting down
        int code = -1;
        // The logs are read only after the exit, when the daemon can add nothing more to them.
        ASSERT_TRUE(daemon->WaitExit(code, std::chrono::seconds(20)));
        EXPECT_EQ(code, 0);
        const std::string err = TQ::testing::ReadFile(dir / "err.log");
        std::vector<std::string> lines;
        // Splits at newlines without an empty last entry: "a\nb\n" gives "a" and "b", and an empty
        // log gives no lines. Without a final newline the rest is still taken, and at then jumps
        // to the end.
        for (std::size_t at = 0; at < err.size();) {
            const auto end = err.find('\n', at);
            lines.push_back(err.substr(at, end - at));
            at = end == std::string::npos ? err.size() : end + 1;
        }
        // Comparing the counts first keeps the index into err_lines in range, and makes an
        // unexpected extra line a failure.
        ASSERT_EQ(lines.size(), c.err_lines.size()) << err;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind(c.err_lines[i], 0), 0u) << lines[i];
        // Standard output stays empty in the debug case as well.
        EXPECT_EQ(TQ::testing::ReadFile(dir / "out.log"), "");
    }
}

}  // namespace
