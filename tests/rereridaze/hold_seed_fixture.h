// The daemon binary with a local statistics receiver, driven through rereridaze-cli, plus the
// finished downloads it seeds and the hold-seed records the receiver decoded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Net.h"
#include "RuntimeInfo.h"
#include "SeedFile.h"
#include "StatReceiver.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "daemon_under_test.h"

namespace hold_seed_test {

using namespace std::chrono_literals;
using TQ::testing::ChildProcess;
using TQ::testing::StatReceiver;
using TQ::testing::TempDir;

inline constexpr char kStatKey[] = "hold-seed reports key";
inline constexpr char kLoopbackOnly[] =
    "enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false";

struct CliRun {
    int code = -1;
    std::string out;  // stdout and stderr together
};

// One rereridaze-cli run; its output is kept in `dir`.
inline CliRun RunCli(const std::vector<std::string>& args, const TempDir& dir) {
    static int runs = 0;
    const std::string log = dir / ("cli-" + std::to_string(++runs) + ".log");
    CliRun run;
    auto child = ChildProcess::Start(TQ::testing::CliArgv(args), {}, log);
    EXPECT_TRUE(child->WaitExit(run.code, 120s)) << args[0];
    run.out = TQ::testing::ReadFile(log);
    return run;
}

// The JSON object a --json run printed.
inline nlohmann::json Json(const CliRun& run) {
    const auto at = run.out.find('{');
    if (at == std::string::npos)
        return nlohmann::json();
    return nlohmann::json::parse(run.out.substr(at), nullptr, false);
}

// The daemon on `dir`/runtime.xml, so that a later one can follow it there; ready (working event
// set) once constructed, unless ready() says otherwise.
class SeedingDaemon {
public:
    SeedingDaemon(const TempDir& dir, const StatReceiver& stat,
                  const std::string& more_engine_settings = "",
                  const std::map<std::string, std::string>& more_env = {})
        : dir_(dir) {
        static int starts = 0;
        log_ = dir / ("daemon-" + std::to_string(++starts) + ".log");
        const unsigned first = TQ::testing::FreeTcpPort();
        listen_port_ = TQ::testing::FreeTcpPort();
        std::string engine = std::string(kLoopbackOnly) +
                             ",listen_interfaces=127.0.0.1:" + std::to_string(listen_port_);
        if (!more_engine_settings.empty())
            engine += "," + more_engine_settings;
        std::map<std::string, std::string> env = {
            {"RERERIDAZE_PORT_RANGE",
             std::to_string(first) + "-" + std::to_string(std::min(first + 500u, 65535u))},
            {"RERERIDAZE_TRACKERS", ""},
            {"RERERIDAZE_STAT_SERVER", stat.BaseUrl()},
            {"RERERIDAZE_STAT_KEY", kStatKey},
            {"RERERIDAZE_ENGINE_SETTINGS", engine},
            {"XDG_CONFIG_HOME", dir / "config"},
            {"XDG_STATE_HOME", dir / "state"},
            {"RERERIDAZE_DEBUG", "1"},  // the tests read the seeding debug lines
        };
        for (const auto& [k, v] : more_env)
            env[k] = v;
        process_ = ChildProcess::Start(TQ::testing::DaemonArgv(runtime()), env, log_);
        std::vector<std::string> wait = {"wait-ready", "--runtime", runtime(), "--timeout", "60"};
        if (!TQ::testing::UnderWine()) {
            // under wine the Windows process has a pid of its own
            wait.push_back("--pid");
            wait.push_back(std::to_string(process_->pid()));
        }
        const CliRun ready = RunCli(wait, dir_);
        ready_ = ready.code == 0;
        EXPECT_TRUE(ready_) << ready.out << TQ::testing::ReadFile(log_);
    }

    bool ready() const { return ready_; }
    std::string runtime() const { return dir_ / "runtime.xml"; }
    ChildProcess& process() { return *process_; }
    std::string Log() const { return TQ::testing::ReadFile(log_); }

    // rereridaze-cli with this daemon's descriptor appended.
    CliRun Cli(std::vector<std::string> args) const {
        args.push_back("--runtime");
        args.push_back(runtime());
        return RunCli(args, dir_);
    }

    int WaitCode(std::chrono::milliseconds timeout = 60s) {
        int code = -1;
        EXPECT_TRUE(process_->WaitExit(code, timeout));
        return code;
    }

#ifndef _WIN32
    // The working event lives from readiness until the main loop has ended.
    bool InMainLoop() const {
        uint64_t pid = static_cast<uint64_t>(process_->pid());
        if (TQ::testing::UnderWine()) {
            // the Windows process's own pid, which the descriptor names
            TQ::RuntimeInfo info;
            if (!TQ::ReadRuntimeDescriptor(runtime(), info))
                return false;
            pid = info.pid;
        }
        return TQ::testing::DaemonEventExists("TQRERERIDAZE_EVENT_WORKING_" + std::to_string(pid),
                                              dir_.path());
    }

    // Asks the daemon to end the way a front-end or the system does (see AskDaemon).
    std::unique_ptr<ChildProcess> Ask(TQ::testing::Ask ask) {
        return TQ::testing::AskDaemon(*process_, runtime(), ask, dir_.path());
    }
#endif

private:
    const TempDir& dir_;
    std::string log_;
    uint16_t listen_port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

// A download that has finished: its data in a save directory of its own, and its torrent.
struct Finished {
    std::string save;
    std::string torrent;
    std::string key;
    uint64_t size = 0;
};

inline Finished MakeFinished(const TempDir& dir, const std::string& name, uint64_t size,
                             const std::vector<std::string>& trackers = {}) {
    Finished f;
    f.save = dir / ("save-" + name);
    std::filesystem::create_directory(std::filesystem::u8path(f.save));
    f.size = size;
    TQ::testing::WriteRandomFile(f.save + "/" + name + ".bin", size,
                                 static_cast<uint32_t>(std::hash<std::string>()(name)));
    const auto made = TQ::testing::MakeTorrent(f.save + "/" + name + ".bin",
                                               dir / (name + ".torrent"), trackers, {}, 16 * 1024);
    f.torrent = made.path;
    f.key = made.info_hash_hex;
    return f;
}

// "seeds.pb" beside the runtime descriptor, listing the downloads in order.
inline void WriteSeeds(const TempDir& dir, const std::vector<Finished>& downloads,
                       const std::vector<std::string>& trackers = {}) {
    ORBIVEX_NAMESPACE::KVSeeds seeds;
    for (const Finished& f : downloads) {
        auto* task = seeds.add_seeds()->mutable_task();
        task->set_save_path(TQ::testing::DaemonPath(f.save));
        task->set_torrent_path(TQ::testing::DaemonPath(f.torrent));
        task->set_seed(true);
        for (const auto& t : trackers)
            task->add_trackers(t);
    }
    ASSERT_TRUE(TQ::WriteSeedFile(dir / "seeds.pb", seeds));
}

// One "hold_seed.php" record: the query after the common parameters, and its values.
struct HoldSeed {
    std::string query;
    std::map<std::string, long long> values;
    long long status() const { return values.at("status"); }
};

// Every hold-seed record the receiver got, in arrival order, decoded with the receiver's own
// reader of the upload body.
inline std::vector<HoldSeed> HoldSeeds(const StatReceiver& stat) {
    std::vector<HoldSeed> out;
    for (const auto& req : stat.Requests()) {
        std::string plain;
        EXPECT_TRUE(TQ::testing::OpenStatBody(req.body, kStatKey, plain)) << req.body;
        const auto batch = nlohmann::json::parse(plain, nullptr, false);
        EXPECT_TRUE(batch.is_array()) << plain;
        if (!batch.is_array())
            continue;
        for (const auto& record : batch) {
            if (record.value("url", "") != "hold_seed.php")
                continue;
            const std::string params = record.value("params", "");
            const auto at = params.find("&status=");
            EXPECT_NE(at, std::string::npos) << params;
            if (at == std::string::npos)
                continue;
            HoldSeed h;
            h.query = params.substr(at + 1);
            std::size_t pos = 0;
            while (pos < h.query.size()) {
                const auto amp = std::min(h.query.find('&', pos), h.query.size());
                const std::string pair = h.query.substr(pos, amp - pos);
                const auto eq = pair.find('=');
                if (eq != std::string::npos)
                    h.values[pair.substr(0, eq)] = std::stoll(pair.substr(eq + 1));
                pos = amp + 1;
            }
            out.push_back(h);
        }
    }
    return out;
}

// Waits until the receiver holds at least n hold-seed records.
inline bool WaitForHoldSeeds(const StatReceiver& stat, std::size_t n,
                             std::chrono::milliseconds timeout = 60s) {
    return TQ::testing::WaitUntil([&] { return HoldSeeds(stat).size() >= n; }, timeout,
                                  std::chrono::milliseconds(100));
}

}  // namespace hold_seed_test
