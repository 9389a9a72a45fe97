/*
 * Starts and ends child processes with fork and exec. Start prepares the environment, arguments
 * and log files in the parent, and the child only wires them up and execs. Afterwards Reap is the
 * one place that collects the exit status: Running and WaitExit poll it, and the destructor blocks
 * in it after killing. The exited_ flag it sets stops later calls from using a pid the system may
 * have given to another process.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace TQ::testing {

std::unique_ptr<ChildProcess> ChildProcess::Start(
    const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
    const std::string& log_path, const std::string& err_path) {
    if (argv.empty())
        throw std::invalid_argument("empty argv");
    // Build everything before fork: only async-signal-safe calls in the child.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
        const char* eq = std::strchr(*e, '=');
        if (eq != nullptr)
            env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [k, v] : extra_env) {
        if (v == kUnset)
            env.erase(k);
        else
            env[k] = v;
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env)
        env_strings.push_back(k + "=" + v);
    // These pointers lead into env_strings, which must not change from here on. The null at the
    // end is how execve finds the end of the list.
    std::vector<char*> envp;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args)
        argp.push_back(s.data());
    argp.push_back(nullptr);

    // O_CLOEXEC closes this descriptor at exec, while the copies made by dup2 stay open as the
    // child's output.
    int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0)
        throw std::runtime_error("cannot open log " + log_path);
    int err_fd = log_fd;
    if (!err_path.empty()) {
        err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (err_fd < 0) {
            ::close(log_fd);
            throw std::runtime_error("cannot open log " + err_path);
        }
    }

    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(log_fd);
        if (err_fd != log_fd)
            ::close(err_fd);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        // The child dies with us, so a test or benchmark that is killed (a time-out, a signal, a
        // crash) leaves nothing running. The signal comes when the starting thread ends, so
        // children are started from threads that outlive them.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // id shows that case.
        if (::getppid() != parent)
            ::_exit(127);
        // a test runner may block signals; the child starts clean
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::dup2(log_fd, 1);
        ::dup2(err_fd, 2);
        // Exec returns only on failure, so a program that cannot be started shows up as exit code
        // 127. execvpe searches the PATH of this process, so a PATH in extra_env reaches the
        // program but does not steer the search.
        if (std::strchr(argp[0], '/') != nullptr)
            ::execve(argp[0], argp.data(), envp.data());
        else
            ::execvpe(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(log_fd);
    if (err_fd != log_fd)
        ::close(err_fd);
    ::setpgid(pid, pid);
    // Both processes call setpgid, so the group exists whichever runs first; the destructor's
    // group kill relies on it.
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, log_path));
}

bool ChildProcess::Reap(bool block) {
    if (exited_)
        return true;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_) {
        exited_ = true;
        // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    return false;
}

bool ChildProcess::Running() {
    return !Reap(false);
}

bool ChildProcess::WaitExit(int& code, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Looks before checking the deadline, so a child that has already ended is reported even with
    // a zero timeout.
    while (!Reap(false)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    code = code_;
    return true;
}

void ChildProcess::Signal(int sig) {
    if (!exited_)
        ::kill(pid_, sig);
}

ChildProcess::~ChildProcess() {
    // The negative pid reaches the whole group, the second kill the child itself. The blocking
    // Reap then leaves no zombie.
    if (!exited_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        Reap(true);
    }
}

}  // namespace TQ::testing
