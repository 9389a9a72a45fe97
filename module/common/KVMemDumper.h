// Crash reporting: handlers for the fatal signals write a report (signal, address, backtrace)
// into the per-user crash directory and start the reporter program with the report's path.
#pragma once

#include <string>

namespace TQ {

class KVMemDumper {
public:
    // Runs inside the signal handler: async-signal-safe code only.
    using ExceptHandler = void (*)(int signal, const void* fault_address);

    KVMemDumper(const KVMemDumper&) = delete;
    KVMemDumper& operator=(const KVMemDumper&) = delete;

    // reporter: the program started with the report's path when it exists. dump_type, extra and
    // show_ui are kept for the reporter's sake and not interpreted here. The crash directory is
    // $XDG_STATE_HOME/<product key>/crashes (default ~/.local/state/...).
    bool Install(const std::string& reporter, int dump_type, const std::string& product,
                 const std::string& version, const std::string& extra, bool show_ui,
                 ExceptHandler handler);
    const std::string& CrashDirectory() const { return crash_dir_; }

    // Writes the report, starts the reporter; the process then dies of the signal. Only
    // async-signal-safe calls; a watchdog ends the process should the report hang.
    static void DefaultExceptHanler(int signal, const void* fault_address);

    // Gives the calling thread an alternate signal stack (once; freed when the thread ends), so
    // that a stack overflow on it is reported too. Every thread the program starts calls it.
    static void PrepareThread();

private:
    friend class KVMemDumperSingleton;
    KVMemDumper() = default;

    std::string crash_dir_;
};

class KVMemDumperSingleton {
public:
    static KVMemDumper& Instance();
};

}  // namespace TQ
