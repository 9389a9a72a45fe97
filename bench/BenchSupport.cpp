/*
 * Starts the daemon for a benchmark and measures what a process costs from the text files under
 * /proc. The BenchDaemon constructor builds the environment, launches the binary named by
 * DaemonPath and waits for its port, so UseDaemonBinary has to be called before the object is
 * built. Measuring takes two rounds of SampleThreads and ProcessCpuSeconds with a pause between
 * them, and Difference then pairs the threads by tid and subtracts the counters, which the kernel
 * counts from the thread's start.
 */
#include "BenchSupport.h"

#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "Net.h"
#include "RuntimeInfo.h"

namespace bench {

namespace {

// The path is built on the first call and returned by reference, so UseDaemonBinary can assign
// through it and later calls see the new value. There is no lock around that assignment.
std::string& DaemonPath() {
    static std::string path = BinDir() + "/rereridaze";
    return path;
}

// Gives an empty string when the file cannot be opened, as happens when a thread ends while its
// directory is being read.
std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The field has to match from column 0, so "voluntary_ctxt_switches:" does not pick up the
// "nonvoluntary_ctxt_switches:" line. stoull skips the tab before the number; a missing field or
// file gives 0.
std::uint64_t StatusField(const std::string& path, const std::string& field) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, field.size(), field) == 0)
            return std::stoull(line.substr(field.size()));
    }
    return 0;
}

}  // namespace

BenchDaemon::BenchDaemon(const std::string& dir,
                         const std::map<std::string, std::string>& extra_env)
    : dir_(dir) {
    // The range is cut at the highest TCP port: a first port of 65300 gives 65300-65535, not
    // 65300-65800.
    const unsigned first = TQ::testing::FreeTcpPort();
    std::map<std::string, std::string> env = {
        {"RERERIDAZE_PORT_RANGE",
         std::to_string(first) + "-" + std::to_string(std::min(first + 500u, 65535u))},
        {"RERERIDAZE_TRACKERS", ""},
        {"RERERIDAZE_STAT_SERVER", ""},
        {"RERERIDAZE_ENGINE_SETTINGS",
         "enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false,"
         "listen_interfaces=127.0.0.1:" +
             std::to_string(TQ::testing::FreeTcpPort())},
        {"XDG_CONFIG_HOME", dir + "/config"},
        {"XDG_STATE_HOME", dir + "/state"},
    };
    for (const auto& kv : extra_env) {
        // more engine settings go after the loopback ones
        if (kv.first == "RERERIDAZE_ENGINE_SETTINGS")
            env[kv.first] += "," + kv.second;
        else
            env[kv.first] = kv.second;
    }
    process_ = TQ::testing::ChildProcess::Start({DaemonBinary(), "-runtime", runtime()}, env,
                                                dir + "/daemon.log");
    TQ::RuntimeInfo info;
    // A port of 0 counts as not yet published. On timeout port_ keeps its 0 and nothing is thrown,
    // so callers have to check Ready().
    if (TQ::testing::WaitUntil(
            [&] { return TQ::ReadRuntimeDescriptor(runtime(), info) && info.port != 0; },
            std::chrono::seconds(30))) {
        port_ = info.port;
    }
}

std::vector<ThreadSample> SampleThreads(pid_t pid) {
    std::vector<ThreadSample> out;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(base.c_str());
    if (d == nullptr)
        return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string t = base + "/" + e->d_name;
        ThreadSample s;
        s.tid = static_cast<pid_t>(std::stol(e->d_name));
        s.name = ReadLine(t + "/comm");
        std::istringstream sched(ReadLine(t + "/schedstat"));
        sched >> s.cpu_ns;
        s.voluntary = StatusField(t + "/status", "voluntary_ctxt_switches:");
        s.involuntary = StatusField(t + "/status", "nonvoluntary_ctxt_switches:");
        out.push_back(s);
    }
    ::closedir(d);
    return out;
}

double ProcessCpuSeconds(pid_t pid) {
    // Fields after the command name, which is in parentheses and may hold spaces.
    const std::string stat = ReadLine("/proc/" + std::to_string(pid) + "/stat");
    // The last ')' is the one to look for, since the command name may contain one itself. In "42
    // (a) b) S 1" the text after it, past one space, starts at the state "S".
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    // state is field 3; utime and stime are fields 14 and 15
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    }
    // Ticks become seconds: 250 ticks at 100 per second are 2.5 s.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

ProcessDelta Difference(const std::vector<ThreadSample>& before, double cpu_s_before,
                        const std::vector<ThreadSample>& after, double cpu_s_after) {
    ProcessDelta d;
    for (const ThreadSample& a : after) {
        auto b = std::find_if(before.begin(), before.end(),
                              [&](const ThreadSample& s) { return s.tid == a.tid; });
        // A thread that started between the samples has no baseline and is left out; one that
        // ended is not in `after`. Their CPU time shows up only in process_cpu_ms.
        if (b == before.end())
            continue;
        ThreadDelta t;
        t.tid = a.tid;
        t.name = a.name;
        t.cpu_ms = static_cast<double>(a.cpu_ns - b->cpu_ns) / 1e6;
        // Preemptions are not counted, because a preempted thread did not sleep.
        t.wakeups = a.voluntary - b->voluntary;
        d.wakeups += t.wakeups;
        d.cpu_ms += t.cpu_ms;
        d.threads.push_back(t);
    }
    // Idle_bench takes the front element as the busiest thread, so this order matters beyond
    // printing.
    std::sort(d.threads.begin(), d.threads.end(), [](const ThreadDelta& x, const ThreadDelta& y) {
        return x.wakeups != y.wakeups ? x.wakeups > y.wakeups : x.cpu_ms > y.cpu_ms;
    });
    d.process_cpu_ms = (cpu_s_after - cpu_s_before) * 1000.0;
    return d;
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty())
        return 0;
    // With 10 values, p = 0.5 gives index 5, and p = 1 gives 10, which is cut to the last index,
    // 9.
    const std::size_t i = std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()));
    return sorted[i];
}

std::string BinDir() {
    return RERERIDAZE_BIN_DIR;
}

std::string DaemonBinary() {
    return DaemonPath();
}

void UseDaemonBinary(const std::string& path) {
    DaemonPath() = path;
}

std::string SourceDir() {
    return RERERIDAZE_BENCH_DIR;
}

}  // namespace bench
