#include "KVMemDumper.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "KVFileName.h"
#include "KVFilePathUtils.h"
#include "KVProductSettings.h"

extern char** environ;

namespace TQ {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
constexpr std::size_t kPathMax = 4096;
constexpr std::size_t kTextMax = 256;
// A report that cannot be finished (a lock held by the crashed code, a hung disk) must not keep
// the process, its port and its events: the default action of SIGALRM ends it after this.
constexpr unsigned kWatchdogSeconds = 10;
constexpr std::size_t kAltStackSize = 64 * 1024;

// The handler may not allocate, so everything it needs is copied here at install time.
struct CrashConfig {
    char dir[kPathMax];
    char reporter[kPathMax];
    char product[kTextMax];
    char version[kTextMax];
    KVMemDumper::ExceptHandler handler;
};
CrashConfig g_config;
// The thread that is writing the report, 0 while none is.
std::atomic<long> g_reporting_thread{0};
alignas(16) char g_alt_stack[kAltStackSize];

// A thread's alternate signal stack, so that a stack overflow on it can still be reported;
// released when the thread ends.
class ThreadAltStack {
public:
    ThreadAltStack() {
        const long min = sysconf(_SC_MINSIGSTKSZ);
        size_ = kAltStackSize;
        if (min > 0 && static_cast<std::size_t>(min) * 4 > size_)
            size_ = static_cast<std::size_t>(min) * 4;
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (p == MAP_FAILED)
            return;
        stack_t ss{};
        ss.ss_sp = p;
        ss.ss_size = size_;
        if (sigaltstack(&ss, nullptr) != 0) {
            munmap(p, size_);
            return;
        }
        stack_ = p;
    }
    ~ThreadAltStack() {
        if (stack_ == nullptr)
            return;
        stack_t ss{};
        ss.ss_flags = SS_DISABLE;
        sigaltstack(&ss, nullptr);
        munmap(stack_, size_);
    }
    ThreadAltStack(const ThreadAltStack&) = delete;
    ThreadAltStack& operator=(const ThreadAltStack&) = delete;

private:
    void* stack_ = nullptr;
    std::size_t size_ = 0;
};

void CopyText(char* dst, std::size_t cap, const std::string& src) {
    const std::size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Async-signal-safe string building into a fixed buffer.
class Text {
public:
    Text(char* buf, std::size_t cap) : buf_(buf), cap_(cap) { buf_[0] = '\0'; }
    Text& Add(const char* s) {
        while (*s != '\0' && len_ + 1 < cap_)
            buf_[len_++] = *s++;
        buf_[len_] = '\0';
        return *this;
    }
    Text& Num(unsigned long long v, unsigned base = 10) {
        char tmp[32];
        int i = 0;
        do {
            tmp[i++] = "0123456789abcdef"[v % base];
            v /= base;
        } while (v != 0 && i < 31);
        char out[33];
        for (int k = 0; k < i; ++k)
            out[k] = tmp[i - 1 - k];
        out[i] = '\0';
        return Add(out);
    }
    const char* c_str() const { return buf_; }
    std::size_t size() const { return len_; }

private:
    char* buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
};

void WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        case SIGSYS:
            return "SIGSYS";
        case SIGTRAP:
            return "SIGTRAP";
        default:
            return "?";
    }
}

// From here on the process ends within kWatchdogSeconds, whatever the report does.
void ArmWatchdog() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGALRM, &dfl, nullptr);
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
    alarm(kWatchdogSeconds);
}

void OnFatalSignal(int sig, siginfo_t* info, void* /*ucontext*/) {
    const long self = syscall(SYS_gettid);
    long none = 0;
    if (g_reporting_thread.compare_exchange_strong(none, self)) {
        ArmWatchdog();
        if (g_config.handler != nullptr)
            g_config.handler(sig, info != nullptr ? info->si_addr : nullptr);
    } else if (none != self) {
        // Another thread is reporting and ends the process when done (or the watchdog does).
        for (;;)
            pause();
    }
    // A second fault while reporting goes straight to the default action.
    signal(sig, SIG_DFL);
    raise(sig);  // delivered when the handler returns: the process dies of the signal
}

std::string DefaultCrashDir() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = KVFileName::JoinFileName(home != nullptr && home[0] != '\0' ? home : "/tmp",
                                        ".local/state");
    }
    return KVFileName::JoinFileName(KVFileName::JoinFileName(base, ProductSettings::ProductKey()),
                                    "crashes");
}

}  // namespace

void KVMemDumper::PrepareThread() {
    thread_local ThreadAltStack alt_stack;
}

KVMemDumper& KVMemDumperSingleton::Instance() {
    static KVMemDumper instance;
    return instance;
}

bool KVMemDumper::Install(const std::string& reporter, int /*dump_type*/,
                          const std::string& product, const std::string& version,
                          const std::string& /*extra*/, bool /*show_ui*/, ExceptHandler handler) {
    crash_dir_ = DefaultCrashDir();
    KVFilePathUtils::CreateDirectories(crash_dir_);
    CopyText(g_config.dir, sizeof(g_config.dir), crash_dir_);
    CopyText(g_config.reporter, sizeof(g_config.reporter), reporter);
    CopyText(g_config.product, sizeof(g_config.product), product);
    CopyText(g_config.version, sizeof(g_config.version), version);
    g_config.handler = handler;

    // backtrace() loads libgcc on first use, which is not safe inside a handler.
    void* frames[4];
    backtrace(frames, 4);

    // Room to report a stack overflow on the main thread; other threads call PrepareThread.
    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof(g_alt_stack);
    sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sa.sa_sigaction = OnFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    bool ok = true;
    for (int sig : kFatalSignals) {
        if (sigaction(sig, &sa, nullptr) != 0)
            ok = false;
    }
    return ok;
}

void KVMemDumper::DefaultExceptHanler(int sig, const void* fault_address) {
    char path_buf[kPathMax + 64];
    Text path(path_buf, sizeof(path_buf));
    path.Add(g_config.dir).Add("/crash-").Num(static_cast<unsigned long long>(time(nullptr)));
    path.Add("-").Num(static_cast<unsigned long long>(getpid())).Add(".txt");

    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char head_buf[1024];
        Text head(head_buf, sizeof(head_buf));
        head.Add("product: ").Add(g_config.product).Add("\nversion: ").Add(g_config.version);
        head.Add("\npid: ").Num(static_cast<unsigned long long>(getpid()));
        head.Add("\nsignal: ").Num(static_cast<unsigned long long>(sig)).Add(" (");
        head.Add(SignalName(sig)).Add(")\naddress: 0x");
        head.Num(reinterpret_cast<unsigned long long>(fault_address), 16).Add("\nbacktrace:\n");
        WriteAll(fd, head.c_str(), head.size());
        void* frames[64];
        const int n = backtrace(frames, 64);
        backtrace_symbols_fd(frames, n, fd);
        fsync(fd);
        close(fd);
    }

    if (fd >= 0 && g_config.reporter[0] != '\0' && access(g_config.reporter, X_OK) == 0) {
        // Not fork(): it runs the process's fork handlers, which take the allocator's locks, and a
        // crash inside the allocator holds them. _Fork runs no handlers.
        const pid_t child = _Fork();
        if (child == 0) {
            // The reporter must not inherit our blocked signals.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            char* const argv[] = {g_config.reporter, path_buf, nullptr};
            execve(g_config.reporter, argv, environ);
            _exit(127);
        }
    }
}

}  // namespace TQ
