// Crash reporting: a report goes into the per-user crash directory and the reporter program is
// started with its path. On Windows an unhandled-exception filter (and abort()) writes a
// minidump into %LOCALAPPDATA%\<product key>\crashes; elsewhere handlers for the fatal signals
// write a text report (signal, address, backtrace).
#pragma once

#include <string>

namespace TQ {

class KVMemDumper {
public:
    // Runs inside the signal handler (async-signal-safe code only), or on Windows inside the
    // exception filter with the exception code in place of the signal.
    using ExceptHandler = void (*)(int signal, const void* fault_address);

    KVMemDumper(const KVMemDumper&) = delete;
    KVMemDumper& operator=(const KVMemDumper&) = delete;

    // reporter: the program started with the report's path when it exists. dump_type is the
    // minidump's kind on Windows (2: stacks, the modules' data and the memory the stacks point
    // to; else stacks only); it, extra and show_ui are not interpreted elsewhere. The crash
    // directory is $XDG_STATE_HOME/<product key>/crashes (default ~/.local/state/...).
    bool Install(const std::string& reporter, int dump_type, const std::string& product,
                 const std::string& version, const std::string& extra, bool show_ui,
                 ExceptHandler handler);
    const std::string& CrashDirectory() const { return crash_dir_; }

    // Writes the report, starts the reporter; the process then dies of the signal. Only
    // async-signal-safe calls; a watchdog ends the process should the report hang.
    static void DefaultExceptHanler(int signal, const void* fault_address);

    // Gives the calling thread an alternate signal stack (once; freed when the thread ends), or
    // on Windows a stack guarantee, so that a stack overflow on it is reported too. Every
    // thread the program starts calls it.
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
