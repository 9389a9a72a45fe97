#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TQ::testing {

#ifdef _WIN32
inline constexpr const char kNullDevice[] = "NUL";
#else
inline constexpr const char kNullDevice[] = "/dev/null";
#endif

// A program started by a test. Its output goes to a log file; the destructor kills it (SIGKILL to
// its process group) and reaps it, so no test leaves a process behind. It also gets SIGKILL when
// the thread that started it ends, so a test killed before its destructors run leaves none either.
// On Windows the child and whatever it starts are in a job that ends with the test process.
class ChildProcess {
public:
    // argv[0] is searched in PATH when it has no slash (on Windows as CreateProcess searches).
    // extra_env entries override the inherited environment; a value of "\x01unset" removes the
    // variable. Standard error goes to err_path when one is given, else to the log with standard
    // output.
    static std::unique_ptr<ChildProcess> Start(
        const std::vector<std::string>& argv,
        const std::map<std::string, std::string>& extra_env = {},
        const std::string& log_path = kNullDevice, const std::string& err_path = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool Running();
    // Waits for the exit; `code` is the exit status, or 128 + signal for a signalled process.
    bool WaitExit(int& code, std::chrono::milliseconds timeout);
    // On Windows only ending is possible: the process is terminated with code 128 + sig.
    void Signal(int sig);
    const std::string& log_path() const { return log_; }

private:
    ChildProcess(pid_t pid, std::string log) : pid_(pid), log_(std::move(log)) {}
    bool Reap(bool block);

    pid_t pid_;
#ifdef _WIN32
    void* process_ = nullptr;  // the process handle
    void* job_ = nullptr;      // the job it runs in
#endif
    std::string log_;
    bool exited_ = false;
    int code_ = -1;
};

inline constexpr const char kUnset[] = "\x01unset";

// A program run to its end, its standard output and standard error kept apart.
struct ProgramRun {
    int code = -1;  // -1 when it did not end within the time limit
    std::string out;
    std::string err;
};
// Runs argv with its output in files under `dir`.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& dir,
                      const std::map<std::string, std::string>& extra_env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace TQ::testing
