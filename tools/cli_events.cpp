#include "cli_events.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "KVBaseEvent.h"
#include "KVProcess.h"
#include "RuntimeInfo.h"
#include "cli_args.h"
#include "cli_status.h"

namespace TQ::cli {

namespace {

using Clock = std::chrono::steady_clock;
constexpr long long kDefaultTimeoutSeconds = 30;
// A year: far enough to mean "wait", near enough not to overflow the clock.
constexpr long long kMaxTimeoutSeconds = 365LL * 24 * 3600;
constexpr auto kPoll = std::chrono::milliseconds(100);

// Sets the event that `pick` names in the descriptor.
int SetDescriptorEvent(const Command& c, const std::vector<std::string>& in,
                       std::string RuntimeInfo::*pick, const char* what) {
    Args args;
    if (!ParseArgs(c, in, args))
        return kUsage;
    const std::string path = args.Get("--runtime");
    RuntimeInfo info;
    if (!ReadRuntimeDescriptor(path, info)) {
        std::fprintf(stderr, "cannot read runtime descriptor %s\n", path.c_str());
        return kFailed;
    }
    KVBaseEvent event;
    if (event.Open(info.*pick) != 0 || !event.Set()) {
        std::fprintf(stderr, "the %s event of process %llu cannot be opened\n", what,
                     static_cast<unsigned long long>(info.pid));
        return kFailed;
    }
    return kOk;
}

}  // namespace

int WaitReady(const Command& c, const std::vector<std::string>& in) {
    Args args;
    if (!ParseArgs(c, in, args))
        return kUsage;
    const std::string path = args.Get("--runtime");
    long long seconds = kDefaultTimeoutSeconds;
    long long pid_arg = 0;
    if (args.Has("--timeout") &&
        !ParseInt(args.Get("--timeout"), "--timeout", 0, kMaxTimeoutSeconds, seconds))
        return kUsage;
    if (args.Has("--pid") && !ParseInt(args.Get("--pid"), "--pid", 0, INT32_MAX, pid_arg))
        return kUsage;
    const uint64_t pid = static_cast<uint64_t>(pid_arg);
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    // The descriptor may not exist yet, or still be a previous run's whose events are gone:
    // poll until it names a working event that can be opened. Knowing the pid, a start-up
    // that failed is seen at once.
    KVBaseEvent working;
    RuntimeInfo info;
    for (;;) {
        if (ReadRuntimeDescriptor(path, info) && (pid == 0 || info.pid == pid) &&
            working.Open(info.event) == 0) {
            break;
        }
        if (pid != 0 && !KVProcess::IsAlive(pid)) {
            std::fprintf(stderr, "process %llu ended before it was ready\n",
                         static_cast<unsigned long long>(pid));
            return kFailed;
        }
        if (Clock::now() >= deadline) {
            std::fprintf(stderr, "no running process behind %s\n", path.c_str());
            return kFailed;
        }
        std::this_thread::sleep_for(kPoll);
    }
    for (;;) {
        const int r = working.TimeLock(static_cast<uint32_t>(kPoll.count()));
        if (r == 0)
            break;
        if (r < 0)
            return kFailed;
        // A process that failed to start never sets the event.
        if (!KVProcess::IsAlive(info.pid)) {
            std::fprintf(stderr, "process %llu ended before it was ready\n",
                         static_cast<unsigned long long>(info.pid));
            return kFailed;
        }
        if (Clock::now() >= deadline) {
            std::fprintf(stderr, "process %llu not ready in time\n",
                         static_cast<unsigned long long>(info.pid));
            return kFailed;
        }
    }
    // The working event is set after the second write, so the port is there now.
    if (!ReadRuntimeDescriptor(path, info) || info.port == 0) {
        std::fprintf(stderr, "descriptor %s has no port\n", path.c_str());
        return kFailed;
    }
    std::printf("%u\n", static_cast<unsigned>(info.port));
    return kOk;
}

int Exit(const Command& c, const std::vector<std::string>& args) {
    return SetDescriptorEvent(c, args, &RuntimeInfo::exit_event, "exit");
}

int KeepSeed(const Command& c, const std::vector<std::string>& args) {
    return SetDescriptorEvent(c, args, &RuntimeInfo::keep_event, "keep-seed");
}

}  // namespace TQ::cli
