// Starts the real daemon on loopback in a directory of its own and finds its control port.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "Net.h"
#include "RuntimeInfo.h"
#include "TempDir.h"
#include "daemon_under_test.h"

namespace ipc_test {

class Daemon {
public:
    explicit Daemon(std::map<std::string, std::string> extra_env = {}) {
        // A range of up to 501 ports starting at a free one, capped at the highest port number:
        // 50000 gives "50000-50500", 65300 gives "65300-65535".
        const std::string port_range = [] {
            const unsigned first = TQ::testing::FreeTcpPort();
            return std::to_string(first) + "-" + std::to_string(std::min(first + 500u, 65535u));
        }();
        std::map<std::string, std::string> env = {
            {"RERERIDAZE_PORT_RANGE", port_range},
            {"RERERIDAZE_TRACKERS", ""},
            {"RERERIDAZE_STAT_SERVER", ""},
            {"RERERIDAZE_ENGINE_SETTINGS",
             "enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false,"
             "listen_interfaces=127.0.0.1:" +
                 std::to_string(TQ::testing::FreeTcpPort())},
            {"XDG_CONFIG_HOME", dir_ / "config"},
            {"XDG_STATE_HOME", dir_ / "state"},
        };
        // Applied last, so a test can replace any default above as well as add variables.
        for (auto& kv : extra_env)
            env[kv.first] = kv.second;
        process_ = TQ::testing::ChildProcess::Start(TQ::testing::DaemonArgv(runtime()), env,
                                                    dir_ / "daemon.log");
        TQ::RuntimeInfo info;
        // The descriptor can be readable before it holds a port, so both conditions are needed. If
        // the wait runs out, port() is normally 0, and the fixtures assert on that before using
        // the daemon.
        TQ::testing::WaitUntil(
            [&] { return TQ::ReadRuntimeDescriptor(runtime(), info) && info.port != 0; },
            std::chrono::seconds(TQ::testing::UnderWine() ? 60 : 20));
        port_ = info.port;
    }

    std::uint16_t port() const { return port_; }
    std::string runtime() const { return dir_ / "runtime.xml"; }
    const TQ::testing::TempDir& dir() const { return dir_; }
    TQ::testing::ChildProcess& process() { return *process_; }

    // A /proc/PID/status memory figure ("VmRSS:", "VmSize:") in KiB; 0 when the process is gone.
    long MemoryKiB(const std::string& field) const {
        std::ifstream in("/proc/" + std::to_string(process_->pid()) + "/status");
        std::string key;
        // Each line is a key, colon included, followed by its value. On a mismatch getline
        // discards the rest of the line, using key as scratch space. A zombie has no Vm lines, so
        // it also ends in 0.
        while (in >> key) {
            if (key == field) {
                long kib = 0;
                in >> kib;
                return kib;
            }
            std::getline(in, key);
        }
        return 0;
    }

private:
    // Declared first so that it exists before the constructor body builds paths from it, and is
    // destroyed after process_, whose log and state live in it.
    TQ::testing::TempDir dir_{"rrz-ipc"};
    std::unique_ptr<TQ::testing::ChildProcess> process_;
    std::uint16_t port_ = 0;
};

}  // namespace ipc_test
