// A crash of a program that installed the reporter as the daemon does: a minidump in the crash
// folder under the user's local application data, and the reporter beside the executable
// started with its path, or no reporter when there is none; never a hang.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "KVFilePathUtils.h"
#include "KVWideString_win.h"
#include "Net.h"
#include "TempDir.h"

namespace TQ {
namespace {

using testing::ChildProcess;
using testing::TempDir;

struct Crash {
    int code = -1;
    std::vector<std::string> dumps;
    // Kept until the test ends: its job would end the reporter that the probe started.
    std::unique_ptr<ChildProcess> probe;
};

bool CopyBeside(const std::string& program, const std::string& as, const TempDir& dir) {
    return CopyFileW(KVWide::FromUtf8(RERERIDAZE_BIN_DIR "/" + program).c_str(),
                     KVWide::FromUtf8(dir / as).c_str(), FALSE) != FALSE;
}

// Runs a copy of the probe in `dir`, where the reporter may be put beside it.
Crash RunProbe(const TempDir& dir, const std::string& how) {
    Crash out;
    EXPECT_TRUE(CopyBeside("crash_probe_win.exe", "crash_probe_win.exe", dir));
    out.probe = ChildProcess::Start(
        {dir / "crash_probe_win.exe", how},
        {{"LOCALAPPDATA", dir / "local"}, {"RERERIDAZE_PRODUCT_KEY", "ProbeKey"}},
        dir / "probe.log");
    EXPECT_TRUE(out.probe->WaitExit(out.code, std::chrono::seconds(60))) << how;
    KVFilePathUtils::GetAllSons(dir / "local/ProbeKey/crashes", out.dumps);
    return out;
}

TEST(KVMemDumperWin, EveryKindOfCrashLeavesAMinidumpAndStartsTheReporterWithItsPath) {
    struct Case {
        const char* how;
        unsigned long code;
    };
    // Not "thread-overflow": wine lacks the stack guarantee that leaves the filter room after an
    // overflow, so whether it can report one depends on where the overflow lands.
    for (const Case c :
         {Case{"segv", 0xC0000005ul}, Case{"thread-segv", 0xC0000005ul}, Case{"abort", 3ul}}) {
        SCOPED_TRACE(c.how);
        TempDir dir("rrz-crash");
        ASSERT_TRUE(CopyBeside("TQBugReport.exe", "TQBugReport.exe", dir));
        const Crash crash = RunProbe(dir, c.how);
        EXPECT_EQ(static_cast<unsigned long>(crash.code), c.code);
        ASSERT_EQ(crash.dumps.size(), 1u);
        EXPECT_EQ(testing::ReadFile(crash.dumps[0]).substr(0, 4), "MDMP");
        const std::string reported = dir / "reported.txt";
        ASSERT_TRUE(testing::WaitUntil([&] { return !testing::ReadFile(reported).empty(); },
                                       std::chrono::seconds(20)));
        EXPECT_EQ(testing::ReadFile(reported), crash.dumps[0]);
    }
}

TEST(KVMemDumperWin, WithoutTheReporterTheMinidumpIsStillWritten) {
    TempDir dir("rrz-crash");
    const Crash crash = RunProbe(dir, "segv");
    EXPECT_EQ(static_cast<unsigned long>(crash.code), 0xC0000005ul);
    ASSERT_EQ(crash.dumps.size(), 1u);
    EXPECT_EQ(testing::ReadFile(crash.dumps[0]).substr(0, 4), "MDMP");
}

}  // namespace
}  // namespace TQ
