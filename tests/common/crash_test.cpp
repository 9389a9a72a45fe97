#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "KVFilePathUtils.h"
#include "Net.h"
#include "TempDir.h"

namespace TQ {
namespace {

using testing::ChildProcess;
using testing::TempDir;

const std::string kProbe = std::string(RERERIDAZE_BIN_DIR) + "/crash_probe";

struct Crash {
    int code = -1;
    std::vector<std::string> reports;
};

Crash RunProbe(const TempDir& dir, const std::string& reporter, const std::string& how) {
    Crash out;
    auto child = ChildProcess::Start(
        {kProbe, reporter, how},
        {{"XDG_STATE_HOME", dir.path() + "/state"}, {"RERERIDAZE_PRODUCT_KEY", "ProbeKey"}});
    EXPECT_TRUE(child->WaitExit(out.code, std::chrono::seconds(30)));
    KVFilePathUtils::GetAllSons(dir.path() + "/state/ProbeKey/crashes", out.reports);
    return out;
}

TEST(KVMemDumper, CrashWritesAReportAndStartsTheReporterWithItsPath) {
    TempDir dir;
    const std::string reporter = dir / "reporter.sh";
    const std::string seen = dir / "reporter-saw";
    testing::WriteFile(reporter, "#!/bin/sh\necho \"$1\" > '" + seen + ".tmp' && mv '" + seen +
                                     ".tmp' '" + seen + "'\n");
    ASSERT_EQ(chmod(reporter.c_str(), 0755), 0);

    const Crash c = RunProbe(dir, reporter, "segv");
    EXPECT_EQ(c.code, 128 + SIGSEGV);  // still dies of the signal
    ASSERT_EQ(c.reports.size(), 1u);
    const std::string report = testing::ReadFile(c.reports[0]);
    EXPECT_NE(report.find("signal: 11 (SIGSEGV)"), std::string::npos) << report;
    EXPECT_NE(report.find("address: 0x0\n"), std::string::npos) << report;
    EXPECT_NE(report.find("product: CrashProbe"), std::string::npos);
    EXPECT_NE(report.find("version: 1.1.1.117"), std::string::npos);
    EXPECT_NE(report.find("backtrace:\n"), std::string::npos);
    EXPECT_GT(report.size(), report.find("backtrace:\n") + 11);  // at least one frame

    ASSERT_TRUE(testing::WaitUntil([&] { return !testing::ReadFile(seen).empty(); },
                                   std::chrono::seconds(10)));
    EXPECT_EQ(testing::ReadFile(seen), c.reports[0] + "\n");
}

// Set in sanitizer builds (scripts/test.sh --sanitize, --tsan); GCC names them by macro, clang
// by feature.
#if defined(__has_feature)
#define RRZ_HAS_FEATURE(x) __has_feature(x)
#else
#define RRZ_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || RRZ_HAS_FEATURE(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__) || RRZ_HAS_FEATURE(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// A crash off the main thread, a stack overflow on a worker thread (its handler needs a stack of
// its own) and a crash while another thread holds the allocator's lock (the reporter must be
// started without taking it) all leave a report, start the reporter and end the process. A case
// that a sanitizer build cannot stage is reported as skipped, not as passed.
class EveryKindOfCrash : public ::testing::TestWithParam<const char*> {};

TEST_P(EveryKindOfCrash, IsReportedAndEndsTheProcess) {
    const std::string how = GetParam();
    // The probe holds the C library's allocator lock through malloc_stats(); under
    // AddressSanitizer that call goes to the sanitizer's allocator, so the case cannot be set up.
    if (kAddressSanitizer && how == "allocator-locked")
        GTEST_SKIP() << "AddressSanitizer's allocator replaces the C library's lock";
    // Under ThreadSanitizer every call of the recursion goes through the sanitizer's runtime, and
    // in about half of the runs the overflow ends the process without the handler running; the
    // normal and AddressSanitizer builds keep the case.
    if (kThreadSanitizer && how == "thread-overflow")
        GTEST_SKIP() << "ThreadSanitizer cannot stage a worker's stack overflow reliably";
    TempDir dir;
    const std::string reporter = dir / "reporter.sh";
    const std::string seen = dir / "reporter-saw";
    testing::WriteFile(reporter, "#!/bin/sh\necho \"$1\" > '" + seen + ".tmp' && mv '" + seen +
                                     ".tmp' '" + seen + "'\n");
    ASSERT_EQ(chmod(reporter.c_str(), 0755), 0);

    const Crash c = RunProbe(dir, reporter, how);
    EXPECT_EQ(c.code, 128 + SIGSEGV);
    EXPECT_EQ(c.reports.size(), 1u);
    for (const std::string& report : c.reports)
        EXPECT_NE(testing::ReadFile(report).find("signal: 11 (SIGSEGV)"), std::string::npos);
    EXPECT_TRUE(testing::WaitUntil([&] { return !testing::ReadFile(seen).empty(); },
                                   std::chrono::seconds(10)));
}

INSTANTIATE_TEST_SUITE_P(KVMemDumper, EveryKindOfCrash,
                         ::testing::Values("thread-segv", "thread-overflow", "allocator-locked"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

TEST(KVMemDumper, WithoutReporterTheReportIsStillWritten) {
    TempDir dir;
    const Crash c = RunProbe(dir, dir / "no-such-reporter", "abort");
    EXPECT_EQ(c.code, 128 + SIGABRT);
    ASSERT_EQ(c.reports.size(), 1u);
    EXPECT_NE(testing::ReadFile(c.reports[0]).find("signal: 6 (SIGABRT)"), std::string::npos);
}

}  // namespace
}  // namespace TQ
