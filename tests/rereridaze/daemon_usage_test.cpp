// The daemon's --help and --version: answered without starting anything, while every other
// command line starts (or refuses to start) exactly as before.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "KVFilePathUtils.h"
#include "KVProductSettings.h"
#include "KVREReridazeApp.h"
#include "TempDir.h"

namespace {

using TQ::testing::ProgramRun;

const std::string kDaemon = RERERIDAZE_BIN_DIR "/rereridaze";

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
    EXPECT_EQ(run.out.rfind("Usage: rereridaze -runtime FILE\n", 0), 0u) << run.out;
    for (const TQ::ProductSettings::Setting& s : TQ::ProductSettings::Table()) {
        EXPECT_NE(run.out.find(std::string("\n  ") + s.env + " "), std::string::npos)
            << s.env << " is not documented";
        // Built-in secrets stay out of the help and so out of the manual page.
        if (s.secret && *s.fallback != '\0') {
            EXPECT_EQ(run.out.find(s.fallback), std::string::npos) << s.env;
        }
    }
    using App = TQ::KVREReridazeApp;
    for (int code : {int(App::kExitRequested), int(App::kExitIdle), 2, int(App::kExitNoRuntime),
                     int(App::kExitServerFailed), int(App::kExitDescriptorFailed),
                     int(App::kExitEventFailed)}) {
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
    EXPECT_TRUE(std::regex_match(
        run.out,
        std::regex("rereridaze 1\\.1\\.1\\.117\nbuild stamp: "
                   "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] \\d\\d:\\d\\d:\\d\\d \\d{4}\n")))
        << run.out;
}

TEST(DaemonUsage, OnlyTheExactOptionsAnswerAndNothingStarts) {
    struct Case {
        std::vector<std::string> args;
        int code;
        bool prints;  // something on standard output
    };
    TQ::testing::TempDir dir("rrz-daemon-help");
    const std::string runtime = dir / "rt.xml";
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
        EXPECT_FALSE(TQ::KVFilePathUtils::FileExists(runtime));
    }
}

}  // namespace
