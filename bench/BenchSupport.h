// What the benchmarks share: the daemon started on loopback in a directory of the benchmark's
// choosing, per-thread CPU and wake-up counts read from /proc, and latency percentiles.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace bench {

// The daemon binary beside the benchmarks, with DHT, LSD, UPnP and NAT-PMP off, its engine
// listening on 127.0.0.1, no trackers and no statistics server. Its runtime descriptor (and so
// its seeds.pb) lies in `dir`. RERERIDAZE_ENGINE_SETTINGS in extra_env adds to the loopback
// settings.
class BenchDaemon {
public:
    explicit BenchDaemon(const std::string& dir,
                         const std::map<std::string, std::string>& extra_env = {});
    // False when it did not publish a control port in time.
    bool Ready() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return process_->pid(); }
    std::string runtime() const { return dir_ + "/runtime.xml"; }

private:
    std::string dir_;
    std::unique_ptr<TQ::testing::ChildProcess> process_;
    std::uint16_t port_ = 0;
};

// One thread of a process as /proc shows it.
struct ThreadSample {
    pid_t tid = 0;
    std::string name;
    std::uint64_t cpu_ns = 0;       // time on a CPU (schedstat)
    std::uint64_t voluntary = 0;    // switches because the thread went to sleep
    std::uint64_t involuntary = 0;  // preemptions
};

// Every live thread of pid.
std::vector<ThreadSample> SampleThreads(pid_t pid);
// CPU seconds of the whole process, finished threads included (utime + stime).
double ProcessCpuSeconds(pid_t pid);

// What a process's threads did between two samples: CPU and wake-ups (a thread that slept and
// ran again once counts one wake-up), per thread and in total.
struct ThreadDelta {
    pid_t tid = 0;
    std::string name;
    double cpu_ms = 0;
    std::uint64_t wakeups = 0;
};
struct ProcessDelta {
    std::vector<ThreadDelta> threads;  // threads alive at both samples, busiest first
    double cpu_ms = 0;                 // sum over those threads (nanosecond resolution)
    double process_cpu_ms = 0;         // the whole process, finished threads included (ticks)
    std::uint64_t wakeups = 0;         // sum over the threads
};
ProcessDelta Difference(const std::vector<ThreadSample>& before, double cpu_s_before,
                        const std::vector<ThreadSample>& after, double cpu_s_after);

// p in [0, 1] of an ascending list; 0 when empty.
double Percentile(const std::vector<double>& sorted, double p);

// The directory of the benchmark binaries (and of the daemon and client beside them).
std::string BinDir();
// The daemon BenchDaemon starts: BinDir()/rereridaze unless a benchmark's --daemon PATH chose
// another build (an older one, for figures before and after a change in the same run).
std::string DaemonBinary();
void UseDaemonBinary(const std::string& path);
// The directory of the benchmark sources (the anchor scripts lie there).
std::string SourceDir();

}  // namespace bench
