// rereridaze-cli's control commands, run as a process against the real daemon.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Net.h"
#include "RecordingTracker.h"
#include "Servers.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "ipc_daemon_fixture.h"

namespace {

using json = nlohmann::json;

struct CliRun {
    int code = -1;
    std::string out;  // stdout and stderr together
};

CliRun RunCli(const std::vector<std::string>& args, const TQ::testing::TempDir& dir) {
    const std::string log = dir / "cli.log";
    ::unlink(log.c_str());
    CliRun run;
    auto child = TQ::testing::ChildProcess::Start(TQ::testing::CliArgv(args), {}, log);
    if (!child->WaitExit(run.code, std::chrono::seconds(60)))
        return run;
    run.out = TQ::testing::ReadFile(log);
    return run;
}

// The JSON object a --json run printed.
json Json(const CliRun& run) {
    const auto at = run.out.find('{');
    if (at == std::string::npos)
        return json();
    return json::parse(run.out.substr(at), nullptr, false);
}

TEST(ControlCli, BadCommandLinesAreUsageErrors) {
    TQ::testing::TempDir dir("rrz-cli");
    const std::vector<std::vector<std::string>> cases = {
        {"status"},                                                      // no KEY
        {"status", "k"},                                                 // no daemon named
        {"status", "k", "--port", "70000"},                              // port out of range
        {"add", "a.torrent", "--port", "1"},                             // no --save
        {"add", "a.torrent", "--save"},                                  // option without value
        {"web-seeds", "frob", "k", "http://127.0.0.1/", "--port", "1"},  // bad action
        {"stop", "k", "--port", "1", "--purge"},                         // unknown option
        {"limit", "k", "--port", "1", "--timeout", "zero"},              // bad number
        {"limit", "k", "--port", "1", "--down", "-5"},                   // negative rate
        {"session", "--port", "1", "--vip", "1x"},                       // trailing junk
        {"web-seeds", "add", "k", "u", "--port", "1", "--kind", "5"},    // no such kind
    };
    for (const auto& c : cases) {
        const CliRun run = RunCli(c, dir);
        EXPECT_EQ(run.code, 2) << c[0] << " " << run.out;
    }
}

TEST(ControlCli, UnreachableDaemonFailsWithJsonError) {
    TQ::testing::TempDir dir("rrz-cli");
    // Port 1 on loopback has no listener.
    const CliRun run = RunCli({"platform", "--port", "1", "--json"}, dir);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(Json(run).value("error", ""), "") << run.out;
    EXPECT_NE(run.out.find("cannot connect to 127.0.0.1:1"), std::string::npos) << run.out;
}

class ControlCliDaemon : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(daemon.port(), 0); }

    // The command with the daemon's descriptor and any further arguments.
    CliRun Cli(std::vector<std::string> args, const std::vector<std::string>& more = {}) {
        args.push_back("--runtime");
        args.push_back(daemon.runtime());
        args.insert(args.end(), more.begin(), more.end());
        return RunCli(args, daemon.dir());
    }

    ipc_test::Daemon daemon;
};

TEST_F(ControlCliDaemon, PlatformNeedsNoSession) {
    const CliRun human = Cli({"platform"});
    EXPECT_EQ(human.code, 0) << human.out;
    EXPECT_NE(human.out.find("module path: " + TQ::testing::DaemonExecutable()), std::string::npos)
        << human.out;
    const json j = Json(Cli({"platform", "--json"}));
    EXPECT_EQ(j.value("name", ""), "OK");
    EXPECT_EQ(j.value("build_stamp", "").size(), 24u);
}

TEST_F(ControlCliDaemon, ErrorsNameTheResultCode) {
    const std::string key(40, 'a');
    const CliRun missing = Cli({"status", key});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.out.find("NO_TASK (3004)"), std::string::npos) << missing.out;

    const json bad = Json(Cli({"stop", key, "--session", "forged", "--json"}));
    EXPECT_EQ(bad.value("code", 0), 2002);
    EXPECT_EQ(bad.value("name", ""), "BAD_SESSION");

    const CliRun torrent =
        Cli({"add", daemon.dir() / "missing.torrent", "--save", daemon.dir() / "s"});
    EXPECT_EQ(torrent.code, 1);
    EXPECT_NE(torrent.out.find("BAD_TORRENT"), std::string::npos) << torrent.out;
}

TEST_F(ControlCliDaemon, TaskLifecycle) {
    // A finished download: the data is already in the save directory.
    const std::string save = daemon.dir() / "save";
    ::mkdir(save.c_str(), 0755);
    TQ::testing::WriteRandomFile(save + "/data.bin", 300000, 7);
    const auto made = TQ::testing::MakeTorrent(save + "/data.bin", daemon.dir() / "data.torrent");

    const json connected = Json(Cli({"connect", "--json"}));
    const std::string token = connected.value("session", "");
    ASSERT_FALSE(token.empty()) << connected.dump();
    const std::vector<std::string> session = {"--session", token};

    const json added =
        Json(Cli({"add", made.path, "--save", save, "--json", "--vip-seed", "http://127.0.0.1:9/v",
                  "--tracker", "http://127.0.0.1:9/announce"},
                 session));
    ASSERT_EQ(added.value("code", -1), 0) << added.dump();
    const std::string key = added.value("task_key", "");
    EXPECT_EQ(key, made.info_hash_hex);
    EXPECT_EQ(added["torrent"].value("total_size", 0), 300000);
    EXPECT_EQ(added["task"].value("name", ""), "data.bin");
    EXPECT_EQ(added["task"]["vip_web_seeds"], json::array({"http://127.0.0.1:9/v"}));

    // watch ends by itself once the check has found every piece.
    const CliRun watched = Cli({"watch", key, "--interval", "100"}, session);
    EXPECT_EQ(watched.code, 0) << watched.out;
    EXPECT_NE(watched.out.find("100.0%"), std::string::npos) << watched.out;

    EXPECT_EQ(Cli({"limit", key, "--down", "1000", "--up", "2000"}, session).code, 0);
    const json status = Json(Cli({"status", key, "--json"}, session));
    ASSERT_TRUE(status.contains("status")) << status.dump();
    EXPECT_EQ(status["status"].value("progress", 0.0), 1.0);
    EXPECT_EQ(status["status"].value("total_wanted", 0), 300000);
    EXPECT_EQ(status["status"].value("download_limit", 0), 1000);
    EXPECT_EQ(status["status"].value("upload_limit", 0), 2000);

    EXPECT_EQ(
        Cli({"web-seeds", "add", key, "http://127.0.0.1:9/e", "--kind", "external"}, session).code,
        0);
    EXPECT_EQ(Cli({"web-seeds", "remove", key, "http://127.0.0.1:9/e"}, session).code, 0);
    EXPECT_EQ(Cli({"recheck", key}, session).code, 0);
    EXPECT_EQ(Cli({"seed", key}, session).code, 0);
    EXPECT_EQ(
        Cli({"session", "--max-seeds", "3", "--vip", "1", "--up", "4294967396"}, session).code, 0);
    EXPECT_EQ(Cli({"stop", key, "--immediate"}, session).code, 0);
    EXPECT_EQ(Cli({"resume", key}, session).code, 1);

    EXPECT_EQ(Cli({"clear", "--save", save, "--name", "data.bin", "--delete-data"}, session).code,
              0);
    EXPECT_NE(::access((save + "/data.bin").c_str(), F_OK), 0);
}

// The daemon replaces a torrent's own trackers with the task's: the client hands the file's own
// over, and they reach the daemon, unless it is told to leave them out.
TEST_F(ControlCliDaemon, AddHandsTheTorrentFilesTrackersToTheDaemon) {
    TQ::testing::RecordingTracker own;
    TQ::testing::RecordingTracker extra;
    const std::string data = daemon.dir() / "data";
    ::mkdir(data.c_str(), 0755);
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> trackers;  // what the task gets, in order
    };
    const std::vector<Case> cases = {
        {"the file's own", {}, {own.AnnounceUrl()}},
        {"the file's own, then --tracker",
         {"--tracker", extra.AnnounceUrl()},
         {own.AnnounceUrl(), extra.AnnounceUrl()}},
        {"--no-torrent-trackers",
         {"--no-torrent-trackers", "--tracker", extra.AnnounceUrl()},
         {extra.AnnounceUrl()}},
        {"--no-torrent-trackers alone", {"--no-torrent-trackers"}, {}},
    };
    std::vector<std::string> hashes;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string name = "t" + std::to_string(i) + ".bin";
        TQ::testing::WriteRandomFile(data + "/" + name, 50000, 40 + i);
        const auto made = TQ::testing::MakeTorrent(
            data + "/" + name, daemon.dir() / (name + ".torrent"), {own.AnnounceUrl()});
        std::vector<std::string> args = {"add", made.path, "--save", daemon.dir() / "dl", "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const json added = Json(Cli(args));
        ASSERT_EQ(added.value("code", -1), 0) << added.dump();
        EXPECT_EQ(added["task"]["trackers"], json(c.trackers));
        hashes.push_back(made.info_hash_hex);
    }
    // Announces prove that the daemon took them: the file's own tracker hears from the tasks
    // that kept it, the other from those given --tracker.
    auto announced = [](const TQ::testing::RecordingTracker& t, const std::string& hash_hex) {
        for (const std::string& q : t.Queries()) {
            std::string hex;
            for (unsigned char ch :
                 TQ::testing::UrlDecode(TQ::testing::QueryValue(q, "info_hash"))) {
                const char* digits = "0123456789abcdef";
                hex += digits[ch >> 4];
                hex += digits[ch & 15];
            }
            if (hex == hash_hex)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(TQ::testing::WaitUntil([&] { return announced(own, hashes[0]); },
                                       std::chrono::seconds(30)));
    EXPECT_TRUE(TQ::testing::WaitUntil([&] { return announced(extra, hashes[2]); },
                                       std::chrono::seconds(30)));
    // the file's own tracker never hears of a task that left it out, not even before the
    // daemon has replaced the torrent's trackers with the task's
    EXPECT_FALSE(announced(own, hashes[2]));
    EXPECT_FALSE(announced(own, hashes[3]));
}

// A task that makes no progress says why, in status and in watch.
TEST_F(ControlCliDaemon, StatusAndWatchSayWhyATaskMakesNoProgress) {
    const std::string data = daemon.dir() / "data";
    ::mkdir(data.c_str(), 0755);
    const uint16_t closed = TQ::testing::FreeTcpPort();  // nothing listens there
    const std::string dead = "http://127.0.0.1:" + std::to_string(closed) + "/announce";
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string reason;  // the start of the first reason
    };
    const std::vector<Case> cases = {
        {"no tracker, no peer", {}, "no tracker has answered and no peer is known"},
        {"paused", {"--paused"}, "paused: 'rereridaze-cli resume "},
        {"tracker error", {"--tracker", dead}, "tracker error: " + dead + ": "},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string name = "s" + std::to_string(i) + ".bin";
        TQ::testing::WriteRandomFile(data + "/" + name, 50000, 60 + i);
        const auto made =
            TQ::testing::MakeTorrent(data + "/" + name, daemon.dir() / (name + ".torrent"));
        std::vector<std::string> args = {"add", made.path, "--save", daemon.dir() / "dl", "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(Json(Cli(args)).value("code", -1), 0);
        const std::string key = made.info_hash_hex;

        json status;
        const bool said = TQ::testing::WaitUntil(
            [&] {
                status = Json(Cli({"status", key, "--json"}));
                const json& r = status["no_progress"];
                return r.is_array() && !r.empty() &&
                       r[0].get<std::string>().rfind(c.reason, 0) == 0;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(200));
        EXPECT_TRUE(said) << status.dump();
        // the text form says the same on its own line
        const CliRun text = Cli({"status", key});
        EXPECT_NE(text.out.find("\nno_progress "), std::string::npos) << text.out;
        EXPECT_NE(text.out.find(c.reason), std::string::npos) << text.out;
        // watch sees it across its polls; stopped by a time limit, since nothing moves
        const std::string log = daemon.dir() / ("watch" + std::to_string(i) + ".log");
        auto watch =
            TQ::testing::ChildProcess::Start({RERERIDAZE_BIN_DIR "/rereridaze-cli", "watch", key,
                                              "--interval", "300", "--runtime", daemon.runtime()},
                                             {}, log);
        EXPECT_TRUE(TQ::testing::WaitUntil(
            [&] {
                return TQ::testing::ReadFile(log).find("no progress: " + c.reason) !=
                       std::string::npos;
            },
            std::chrono::seconds(20)))
            << TQ::testing::ReadFile(log);
        watch->Signal(SIGINT);
        int code = -1;
        EXPECT_TRUE(watch->WaitExit(code, std::chrono::seconds(10)));
    }
}

// Every field name in the section of `help` that starts with `heading` (up to a blank line).
std::set<std::string> WordsOfSection(const std::string& help, const std::string& heading) {
    std::set<std::string> words;
    const auto at = help.find(heading);
    if (at == std::string::npos)
        return words;
    std::istringstream in(help.substr(at + heading.size(), help.find("\n\n", at) - at));
    std::string word;
    while (in >> word)
        words.insert(word);
    return words;
}

// The fields of `j` (and of the objects inside it) are named, quoted, in `help`; the status
// record's fields in its list of fields.
void ExpectDocumented(const json& j, const std::string& help, const std::string& where) {
    for (const auto& [key, value] : j.items()) {
        EXPECT_NE(help.find("\"" + key + "\""), std::string::npos) << where << "." << key;
        if (key == "status" && value.is_object()) {
            const auto fields = WordsOfSection(help, "Status record fields, in order:");
            for (const auto& [field, ignored] : value.items())
                EXPECT_EQ(fields.count(field), 1u) << where << ".status." << field;
        } else if (value.is_object()) {
            ExpectDocumented(value, help, where + "." + key);
        } else if (value.is_array() && !value.empty() && value[0].is_object()) {
            ExpectDocumented(value[0], help, where + "." + key + "[]");
        }
    }
}

TEST_F(ControlCliDaemon, JsonFieldsAreDocumentedInHelp) {
    const std::string save = daemon.dir() / "save";
    ::mkdir(save.c_str(), 0755);
    TQ::testing::WriteRandomFile(save + "/data.bin", 100000, 5);
    const auto made = TQ::testing::MakeTorrent(save + "/data.bin", daemon.dir() / "data.torrent");
    const json added =
        Json(Cli({"add", made.path, "--save", save, "--json", "--web-seed", "http://127.0.0.1:9/w",
                  "--tracker", "http://127.0.0.1:9/announce"}));
    ASSERT_EQ(added.value("code", -1), 0) << added.dump();
    const std::string key = added.value("task_key", "");

    const std::vector<std::vector<std::string>> runs = {
        {"platform"},
        {"connect"},
        {"add", made.path, "--save", save},  // a second time: TASK_EXISTS with its fields
        {"status", key},
        {"watch", key, "--interval", "100"},
        {"limit", key, "--down", "1000"},
        {"status", std::string(40, 'b')},  // NO_TASK
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        const CliRun run = Cli(args, {"--json"});
        // watch prints one object a line, the others one object over several lines
        const json j = args[0] == "watch"
                           ? json::parse(run.out.substr(0, run.out.find('\n')), nullptr, false)
                           : Json(run);
        ASSERT_TRUE(j.is_object()) << run.out;
        const CliRun help = RunCli({"help", args[0]}, daemon.dir());
        ExpectDocumented(j, help.out, args[0]);
    }
    ExpectDocumented(added, RunCli({"help", "add"}, daemon.dir()).out, "add");
}

// What the client's options put into the daemon, seen from the outside: the bytes of each web
// seed kind land in that kind's own total; the VIP level and user id go out with announces; a
// rate beyond 32 bits reaches the engine as its low 32 bits.
TEST(ControlCliEffects, SeedKindsVipAndRatesReachTheEngine) {
    // loopback peers obey the session's rate limit here, as remote ones always do
    ipc_test::Daemon daemon(
        {{"RERERIDAZE_ENGINE_SETTINGS",
          "enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false,"
          "ignore_limits_on_local_network=false,listen_interfaces=127.0.0.1:" +
              std::to_string(TQ::testing::FreeTcpPort())}});
    ASSERT_NE(daemon.port(), 0);
    auto cli = [&](std::vector<std::string> args) {
        args.push_back("--runtime");
        args.push_back(daemon.runtime());
        return RunCli(args, daemon.dir());
    };
    const std::string token = Json(cli({"connect", "--json"})).value("session", "");
    ASSERT_FALSE(token.empty());
    auto session_cli = [&](std::vector<std::string> args) {
        args.push_back("--session");
        args.push_back(token);
        return cli(args);
    };
    auto status = [&](const std::string& key) {
        const json j = Json(session_cli({"status", key, "--json"}));
        return j.contains("status") ? j["status"] : json();
    };
    const std::string data = daemon.dir() / "data";
    ::mkdir(data.c_str(), 0755);
    TQ::testing::NginxServer web(data);

    const char* const totals[] = {"total_web_downloaded", "total_web_downloaded_external",
                                  "total_web_downloaded_vip", "total_web_downloaded_svip"};
    const struct {
        const char* add_option;  // the seed given with the task, or
        const char* kind;        // added later with web-seeds add --kind
        int total;               // index into totals
    } kinds[] = {
        {"--web-seed", nullptr, 0}, {"--external-seed", nullptr, 1},
        {"--vip-seed", nullptr, 2}, {"--svip-seed", nullptr, 3},
        {nullptr, "url", 0},        {nullptr, "external", 1},
        {nullptr, "vip", 2},        {nullptr, "svip", 3},
    };
    constexpr long long kSize = 64 * 1024;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        const std::string name = "k" + std::to_string(i) + ".bin";
        TQ::testing::WriteRandomFile(data + "/" + name, kSize, 100 + i);
        const auto made =
            TQ::testing::MakeTorrent(data + "/" + name, daemon.dir() / (name + ".torrent"));
        std::vector<std::string> add = {"add", made.path, "--save",
                                        daemon.dir() / ("save" + std::to_string(i)), "--json"};
        if (kinds[i].add_option != nullptr) {
            add.push_back(kinds[i].add_option);
            add.push_back(web.Url(name));
        }
        ASSERT_EQ(Json(session_cli(add)).value("code", -1), 0);
        if (kinds[i].kind != nullptr) {
            ASSERT_EQ(session_cli({"web-seeds", "add", made.info_hash_hex, web.Url(name), "--kind",
                                   kinds[i].kind})
                          .code,
                      0);
        }
        keys.push_back(made.info_hash_hex);
    }
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        const char* own = totals[kinds[i].total];
        SCOPED_TRACE(kinds[i].add_option != nullptr ? kinds[i].add_option : kinds[i].kind);
        json st;
        const bool done = TQ::testing::WaitUntil(
            [&] {
                st = status(keys[i]);
                return st.value(own, 0LL) == kSize;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(200));
        EXPECT_TRUE(done) << own << ": " << st.dump();
        for (const char* total : totals) {
            if (total != own) {
                EXPECT_EQ(st.value(total, -1LL), 0) << total;
            }
        }
    }

    // 2^32 + 42 and 2^32 + 20000: what is left of them is 42 and 20000 bytes per second
    ASSERT_EQ(
        session_cli({"session", "--vip", "1", "--uid", "4294967338", "--down", "4294987296"}).code,
        0);
    TQ::testing::RecordingTracker tracker;
    TQ::testing::WriteRandomFile(data + "/big.bin", 1024 * 1024, 99);
    const auto big = TQ::testing::MakeTorrent(data + "/big.bin", daemon.dir() / "big.torrent");
    ASSERT_EQ(
        Json(session_cli({"add", big.path, "--save", daemon.dir() / "save-big", "--json",
                          "--tracker", tracker.AnnounceUrl(), "--web-seed", web.Url("big.bin")}))
            .value("code", -1),
        0);
    ASSERT_TRUE(TQ::testing::WaitUntil([&] { return !tracker.Queries().empty(); },
                                       std::chrono::seconds(30)));
    const std::string announce = tracker.Queries().front();
    EXPECT_EQ(TQ::testing::QueryValue(announce, "vip"), "1") << announce;
    EXPECT_EQ(TQ::testing::QueryValue(announce, "uid"), "42") << announce;
    // Once three limits' worth has come in, the engine's own measure of the download rate is
    // held near the limit and the megabyte is far from done; unthrottled, the rate over loopback
    // is megabytes per second. (Nothing here waits for time to pass: it waits for bytes.)
    constexpr long long kLimit = 20000;
    json limited;
    ASSERT_TRUE(TQ::testing::WaitUntil(
        [&] {
            limited = status(big.info_hash_hex);
            return limited.value("total_payload_download", 0LL) >= 3 * kLimit ||
                   limited.value("progress", 0.0) == 1.0;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(200)));
    EXPECT_LT(limited.value("progress", 1.0), 1.0) << limited.dump();
    EXPECT_LE(limited.value("download_payload_rate", kLimit * 100), 3 * kLimit) << limited.dump();
    ASSERT_EQ(session_cli({"session", "--down", "0"}).code, 0);
    EXPECT_TRUE(TQ::testing::WaitUntil(
        [&] { return status(big.info_hash_hex).value("progress", 0.0) == 1.0; },
        std::chrono::seconds(30), std::chrono::milliseconds(200)));
}

TEST_F(ControlCliDaemon, WatchRunsUntilInterrupted) {
    // Nothing to download from: the task stays at 0 %.
    const std::string data = daemon.dir() / "data";
    ::mkdir(data.c_str(), 0755);
    TQ::testing::WriteRandomFile(data + "/file.bin", 100000, 3);
    const auto made = TQ::testing::MakeTorrent(data + "/file.bin", daemon.dir() / "t.torrent");
    const json added = Json(Cli({"add", made.path, "--save", daemon.dir() / "empty", "--json"}));
    ASSERT_EQ(added.value("code", -1), 0) << added.dump();

    const std::string log = daemon.dir() / "watch.log";
    auto watch = TQ::testing::ChildProcess::Start(
        {RERERIDAZE_BIN_DIR "/rereridaze-cli", "watch", added.value("task_key", ""), "--interval",
         "100", "--json", "--runtime", daemon.runtime()},
        {}, log);
    // A few progress lines, then ^C.
    ASSERT_TRUE(TQ::testing::WaitUntil(
        [&] { return TQ::testing::ReadFile(log).find("\n{") != std::string::npos; },
        std::chrono::seconds(20)))
        << TQ::testing::ReadFile(log);
    watch->Signal(SIGINT);
    int code = -1;
    ASSERT_TRUE(watch->WaitExit(code, std::chrono::seconds(10)));
    EXPECT_EQ(code, 1);
    const std::string text = TQ::testing::ReadFile(log);
    const json line = json::parse(text.substr(0, text.find('\n')), nullptr, false);
    EXPECT_EQ(line.value("progress", -1.0), 0.0);
    EXPECT_TRUE(line.contains("web_rates"));
}

}  // namespace
