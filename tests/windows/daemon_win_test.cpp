// The Windows daemon as a front-end meets it: the named events of its descriptor opened from
// another process, the hidden window found by its class and sent the close and end-session
// messages, the registry identity it keeps, and the hold-seed report each way out sends.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KVWideString_win.h"
#include "rereridaze/hold_seed_fixture.h"

namespace hold_seed_test {
namespace {

using TQ::testing::ProgramRun;

constexpr char kWindowClass[] = "TQREReridazeMsgWnd";

// The test's helper program: what a front-end does, one call per run.
ProgramRun Probe(const std::vector<std::string>& args, const TempDir& dir) {
    std::vector<std::string> argv = {RERERIDAZE_BIN_DIR "/win_probe"};
    argv.insert(argv.end(), args.begin(), args.end());
    return TQ::testing::RunProgram(argv, dir.path());
}

// A probe's line without its end (CR LF: standard output is in text mode).
std::string Line(const std::string& out) {
    return out.substr(0, out.find_first_of("\r\n"));
}

std::vector<long long> Statuses(const StatReceiver& stat) {
    std::vector<long long> out;
    for (const auto& r : HoldSeeds(stat))
        out.push_back(r.status());
    return out;
}

// One common parameter of the first hold-seed record ("uuid", "softinstalltime", ...).
std::string CommonParam(const StatReceiver& stat, const std::string& name) {
    for (const auto& req : stat.Requests()) {
        std::string plain;
        if (!TQ::testing::OpenStatBody(req.body, kStatKey, plain))
            continue;
        const auto batch = nlohmann::json::parse(plain, nullptr, false);
        if (!batch.is_array())
            continue;
        for (const auto& record : batch) {
            const std::string params = "&" + record.value("params", "");
            const auto at = params.find("&" + name + "=");
            if (at == std::string::npos)
                continue;
            const auto from = at + name.size() + 2;
            return params.substr(from, params.find('&', from) - from);
        }
    }
    return {};
}

// A seeding daemon: one finished download on its list, handed over with the keep-seed event
// set by the Windows client, and the status 1 report received.
struct Seeding {
    explicit Seeding(const std::map<std::string, std::string>& env = {}) {
        WriteSeeds(dir, {MakeFinished(dir, "a", 40000)});
        daemon = std::make_unique<SeedingDaemon>(dir, stat, "", env);
        if (!daemon->ready())
            return;
        EXPECT_EQ(daemon->Cli({"keep-seed"}).code, 0);
        ready = WaitForHoldSeeds(stat, 1);
        EXPECT_TRUE(ready) << daemon->Log();
    }
    std::string pid() const { return std::to_string(daemon->process().pid()); }

    TempDir dir{"rrz-win"};
    StatReceiver stat;
    std::unique_ptr<SeedingDaemon> daemon;
    bool ready = false;
};

TEST(WindowsDaemon, AnotherProcessOpensTheEventsOfTheDescriptorAndEndsItByTheExitEvent) {
    TempDir dir("rrz-win");
    StatReceiver stat;
    SeedingDaemon daemon(dir, stat);
    ASSERT_TRUE(daemon.ready());
    TQ::RuntimeInfo info;
    ASSERT_TRUE(TQ::ReadRuntimeDescriptor(daemon.runtime(), info));
    EXPECT_EQ(info.pid, static_cast<uint64_t>(daemon.process().pid()));
    EXPECT_NE(info.port, 0);
    for (const std::string& name : {info.event, info.exit_event, info.keep_event}) {
        EXPECT_EQ(name.rfind("TQRERERIDAZE_EVENT_", 0), 0u) << name;
        EXPECT_EQ(Probe({"is-event", name}, dir).code, 0) << name;
    }

    // The hidden window, owned by the daemon and never shown.
    const auto window = Probe({"find-window", kWindowClass, std::to_string(info.pid)}, dir);
    ASSERT_EQ(window.code, 0) << window.err;
    EXPECT_NE(window.out.find("visible=0"), std::string::npos) << window.out;
    const auto style_at = window.out.find(" style=");
    ASSERT_NE(style_at, std::string::npos) << window.out;
    const unsigned long style = std::stoul(window.out.substr(style_at + 7), nullptr, 16);
    EXPECT_EQ(style & 0x060F0000ul, 0x060F0000ul) << window.out;

    EXPECT_EQ(Probe({"set-event", info.exit_event}, dir).code, 0);
    EXPECT_EQ(daemon.WaitCode(), 0);
    // The names go with the process that held them.
    for (const std::string& name : {info.event, info.exit_event, info.keep_event})
        EXPECT_NE(Probe({"is-event", name}, dir).code, 0) << name;
    // Not seeding: the exit sends no report.
    EXPECT_TRUE(HoldSeeds(stat).empty());
}

TEST(WindowsDaemon, CloseMessageWhileSeedingEndsItWithTheUpgradeOrUninstallReport) {
    struct Case {
        const char* lparam;
        long long status;
    };
    for (const Case c : {Case{"1", 5}, Case{"0", 6}}) {
        SCOPED_TRACE(c.lparam);
        Seeding s;
        ASSERT_TRUE(s.ready);
        const auto close = Probe({"close", kWindowClass, c.lparam, s.pid()}, s.dir);
        EXPECT_EQ(close.code, 0) << close.err;
        EXPECT_EQ(s.daemon->WaitCode(), 0);
        // Sent by the last flush: there once the process has ended.
        EXPECT_EQ(Statuses(s.stat), (std::vector<long long>{1, c.status}));
        const auto reports = HoldSeeds(s.stat);
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[1].values.at("seed"), 1);
    }
}

TEST(WindowsDaemon, EndSessionQueryWhileSeedingSendsTheShutdownReportBeforeItIsAnswered) {
    Seeding s;
    ASSERT_TRUE(s.ready);
    const auto run = Probe({"end-session", kWindowClass, s.pid()}, s.dir);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("query-end-session=1"), std::string::npos) << run.out;
    // The query was answered after the report went out.
    EXPECT_EQ(Statuses(s.stat), (std::vector<long long>{1, 4}));
    EXPECT_EQ(s.daemon->WaitCode(), 0);
    EXPECT_EQ(Statuses(s.stat), (std::vector<long long>{1, 4}));
}

TEST(WindowsDaemon, RegistryIdentityIsWrittenAtTheFirstReportAndReusedByTheNextRun) {
    const std::string product = "RereridazeTest" + std::to_string(GetCurrentProcessId());
    const std::string key = "Software\\" + product;
    struct Identity {
        std::string uuid, time, reported_uuid;
    };
    std::vector<Identity> runs;
    for (int run = 0; run < 2; ++run) {
        Seeding s({{"RERERIDAZE_PRODUCT_KEY", product}});
        ASSERT_TRUE(s.ready);
        Identity id;
        const auto uuid = Probe({"reg-get", key, "UUID"}, s.dir);
        const auto time = Probe({"reg-get", key, "Time"}, s.dir);
        ASSERT_EQ(uuid.code, 0) << uuid.err;
        ASSERT_EQ(time.code, 0) << time.err;
        EXPECT_EQ(uuid.out.rfind("REG_SZ ", 0), 0u) << uuid.out;
        EXPECT_EQ(time.out.rfind("REG_SZ ", 0), 0u) << time.out;
        id.uuid = Line(uuid.out).substr(7);
        id.time = Line(time.out).substr(7);
        id.reported_uuid = CommonParam(s.stat, "uuid");
        runs.push_back(id);
        TQ::RuntimeInfo info;
        ASSERT_TRUE(TQ::ReadRuntimeDescriptor(s.daemon->runtime(), info));
        EXPECT_EQ(Probe({"set-event", info.exit_event}, s.dir).code, 0);
        EXPECT_EQ(s.daemon->WaitCode(), 0);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, TQ::KVWide::FromUtf8(key).c_str());
    EXPECT_FALSE(runs[0].reported_uuid.empty());
    EXPECT_EQ(runs[0].uuid, runs[0].reported_uuid) << "the report carries the registry's";
    EXPECT_EQ(runs[0].time.size(), 20u) << runs[0].time;
    EXPECT_EQ(runs[1].uuid, runs[0].uuid);
    EXPECT_EQ(runs[1].time, runs[0].time);
    EXPECT_EQ(runs[1].reported_uuid, runs[0].reported_uuid);
}

}  // namespace
}  // namespace hold_seed_test
