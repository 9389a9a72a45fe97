// Installs the crash reporter like the daemon does, then crashes as argv[2] says (CrashKinds.h):
//   segv, abort          on the main thread
//   thread-segv          on a worker thread
//   thread-overflow      a stack overflow on a worker thread
//   allocator-locked     on the main thread while another thread holds the allocator's lock
// argv[1] is the reporter program.
#include <fcntl.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <limits>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "CrashKinds.h"
#include "KVMemDumper.h"

namespace {

// Blocks the calling thread inside malloc_stats(), which writes to standard error while it holds
// the main arena's lock: standard error becomes a pipe that is full and never read.
void HoldAllocatorLock() {
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    char block[4096] = {};
    while (write(fds[1], block, sizeof block) > 0) {
    }
    fcntl(fds[1], F_SETFL, 0);
    dup2(fds[1], STDERR_FILENO);
    malloc_stats();
}

// True once thread tid sleeps in write(2). Allocates nothing: the allocator may be locked.
bool BlockedInWrite(long tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/syscall", tid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    return n > 0 && std::strtol(text, nullptr, 10) == SYS_write;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    TQ::KVMemDumperSingleton::Instance().Install(argv[1], 2, "CrashProbe", "1.1.1.117", "", true,
                                                 &TQ::KVMemDumper::DefaultExceptHanler);
    const std::string how = argv[2];
    if (how == "allocator-locked") {
        std::atomic<long> tid{0};
        std::thread holder([&] {
            tid = syscall(SYS_gettid);
            HoldAllocatorLock();
        });
        const timespec pause{0, 1000000};
        while (tid.load() == 0 || !BlockedInWrite(tid.load()))
            nanosleep(&pause, nullptr);
        TQ::testing::Segv();
    }
    TQ::testing::Crash(how);
    return 3;  // a worker that did not crash the process
}
