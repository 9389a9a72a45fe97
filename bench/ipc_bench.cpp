// Round trips per second and latency percentiles of small control requests, over one connection
// and over many at once, against the daemon: one it starts itself on loopback in a temporary
// directory, or a running one given with --port.
//
//   ipc_bench [--port N] [--requests N] [--connections N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KVControlClient.h"
#include "RuntimeInfo.h"
#include "kvdlservice.pb.h"

extern char** environ;

namespace {

namespace pb = ORBIVEX_NAMESPACE;
using Clock = std::chrono::steady_clock;

struct Run {
    std::vector<double> latencies_us;
    double seconds = 0;
    int failures = 0;
};

// Each connection sends `per_connection` requests one after another, waiting for each reply:
// NONE commands (framing and dispatch only) or, with `keep_alive`, KEEP_ALIVE on a session the
// connection opened first (token decryption, session table, service lock).
Run Measure(std::uint16_t port, int connections, int per_connection, bool keep_alive) {
    std::vector<std::vector<double>> lat(connections);
    std::vector<int> failures(connections, 0);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            TQ::KVControlClient client;
            std::string error, reply;
            pb::KVCommandResult opened;
            if (!client.Connect(port, error) ||
                (keep_alive &&
                 (!client.OpenSession("ipc-bench", std::to_string(c), opened, error) ||
                  opened.code() != pb::OK))) {
                failures[c] = per_connection;
                return;
            }
            pb::KVCommand command;
            command.set_type(keep_alive ? pb::KEEP_ALIVE : pb::NONE);
            if (keep_alive)
                command.set_session(client.Session());
            const std::string request = command.SerializeAsString();
            lat[c].reserve(per_connection);
            for (int i = 0; i < per_connection; ++i) {
                const auto t0 = Clock::now();
                if (!client.Call("ExecCommand", request, &reply, error)) {
                    ++failures[c];
                    if (!client.Connect(port, error))
                        return;
                    continue;
                }
                lat[c].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
        });
    }
    for (auto& t : threads)
        t.join();
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (int c = 0; c < connections; ++c) {
        run.latencies_us.insert(run.latencies_us.end(), lat[c].begin(), lat[c].end());
        run.failures += failures[c];
    }
    std::sort(run.latencies_us.begin(), run.latencies_us.end());
    return run;
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty())
        return 0;
    const std::size_t i = std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()));
    return sorted[i];
}

void Print(const char* label, int connections, const Run& run) {
    const auto& l = run.latencies_us;
    std::printf(
        "%-18s conns=%-3d requests=%-7zu failures=%d  %9.0f round trips/s  latency us: "
        "p50 %.1f  p90 %.1f  p99 %.1f  p99.9 %.1f  max %.1f\n",
        label, connections, l.size(), run.failures, l.size() / run.seconds, Percentile(l, 0.50),
        Percentile(l, 0.90), Percentile(l, 0.99), Percentile(l, 0.999), l.empty() ? 0.0 : l.back());
}

// The daemon binary beside this one, on loopback with nothing reaching out.
class Daemon {
public:
    bool Start() {
        char tmpl[] = "/tmp/ipc_bench.XXXXXX";
        if (::mkdtemp(tmpl) == nullptr)
            return false;
        dir_ = tmpl;
        const std::string runtime = dir_ + "/runtime.xml";
        std::vector<std::string> env = {
            "RERERIDAZE_PORT_RANGE=20000-60000",
            "RERERIDAZE_TRACKERS=",
            "RERERIDAZE_STAT_SERVER=",
            "RERERIDAZE_ENGINE_SETTINGS=enable_dht=false,enable_lsd=false,enable_upnp=false,"
            "enable_natpmp=false,listen_interfaces=127.0.0.1:0",
            "XDG_CONFIG_HOME=" + dir_,
            "XDG_STATE_HOME=" + dir_,
        };
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "RERERIDAZE_", 11) != 0 && std::strncmp(*e, "XDG_", 4) != 0)
                env.push_back(*e);
        }
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = std::string(RERERIDAZE_BIN_DIR) + "/rereridaze";
        std::string flag = "-runtime";
        std::string path = runtime;
        char* argv[] = {exe.data(), flag.data(), path.data(), nullptr};
        const std::string log = dir_ + "/daemon.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = 0;
            return false;
        }
        for (int i = 0; i < 200; ++i) {
            TQ::RuntimeInfo info;
            if (TQ::ReadRuntimeDescriptor(runtime, info) && info.port != 0) {
                port_ = info.port;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~Daemon() {
        if (pid_ != 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty())
            std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = 0;
    std::string dir_;
    std::uint16_t port_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    int requests = 20000;
    int many = 16;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--requests") == 0)
            requests = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--connections") == 0)
            many = std::atoi(argv[i + 1]);
    }
    if (requests < many || many < 1) {
        std::fprintf(stderr, "usage: ipc_bench [--port N] [--requests N] [--connections N]\n");
        return 2;
    }

    Daemon daemon;
    if (port == 0) {
        if (!daemon.Start()) {
            std::fprintf(stderr, "the daemon did not start\n");
            return 1;
        }
        port = daemon.port();
    }
    const auto p = static_cast<std::uint16_t>(port);
    Measure(p, 1, std::min(requests, 2000), false);  // warm-up
    for (bool keep_alive : {false, true}) {
        const char* what = keep_alive ? "KEEP_ALIVE" : "NONE";
        std::printf("%s\n", what);
        Print("  one connection", 1, Measure(p, 1, requests, keep_alive));
        Print("  many connections", many, Measure(p, many, requests / many, keep_alive));
    }
    return 0;
}
