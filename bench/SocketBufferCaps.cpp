/*
 * Changes two system-wide kernel settings for the lifetime of one object and writes the old values
 * back from the destructor or, on SIGINT and SIGTERM, from a signal handler. The handler cannot
 * reach the object, so the constructor leaves it the old values as text in globals. These globals
 * and the handlers belong to the whole process, so keep at most one object alive at a time.
 */
#include "SocketBufferCaps.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace TQ::bench {
namespace {

constexpr const char* kRmem = "/proc/sys/net/core/rmem_max";
constexpr const char* kWmem = "/proc/sys/net/core/wmem_max";

long ReadCap(const char* path) {
    std::ifstream in(path);
    long v = 0;
    if (!(in >> v))
        throw std::runtime_error(std::string("cannot read ") + path);
    return v;
}

void WriteCap(const char* path, long v) {
    std::ofstream out(path);
    out << v << "\n";
    // The stream buffers the number, so a write the kernel refuses shows up only after the flush.
    out.flush();
    if (!out)
        throw std::runtime_error(std::string("cannot write ") + path + " (root needed)");
}

// What an interrupted run puts back, formatted beforehand: the signal handler only opens, writes
// and closes.
char g_restore_rmem[32];
char g_restore_wmem[32];

void WriteRaw(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0)
        return;
    ssize_t ignored = ::write(fd, text, std::strlen(text));
    (void)ignored;
    ::close(fd);
}

extern "C" void RestoreAndExit(int sig) {
    WriteRaw(kRmem, g_restore_rmem);
    WriteRaw(kWmem, g_restore_wmem);
    // Raising the signal again with its default action lets the parent process see that the signal
    // ended the run.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

SocketBufferCaps::SocketBufferCaps(long bytes)
    : rmem_before_(ReadCap(kRmem)), wmem_before_(ReadCap(kWmem)), bytes_(bytes) {
    // The order matters: the text is ready before the handlers are installed, and the handlers
    // before the first cap changes.
    std::snprintf(g_restore_rmem, sizeof g_restore_rmem, "%ld\n", rmem_before_);
    std::snprintf(g_restore_wmem, sizeof g_restore_wmem, "%ld\n", wmem_before_);
    std::signal(SIGINT, RestoreAndExit);
    std::signal(SIGTERM, RestoreAndExit);
    WriteCap(kRmem, bytes);
    try {
        WriteCap(kWmem, bytes);
    } catch (...) {
        // The destructor does not run when the constructor throws, so the first cap is put back
        // here.
        WriteCap(kRmem, rmem_before_);
        throw;
    }
}

SocketBufferCaps::~SocketBufferCaps() {
    // An exception leaving a destructor would end the program, so a failure is only reported.
    try {
        WriteCap(kRmem, rmem_before_);
        WriteCap(kWmem, wmem_before_);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "socket buffer caps not restored: %s\n", e.what());
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

std::string SocketBufferCaps::Describe() const {
    return "rmem_max " + std::to_string(rmem_before_) + " -> " + std::to_string(bytes_) +
           ", wmem_max " + std::to_string(wmem_before_) + " -> " + std::to_string(bytes_);
}

}  // namespace TQ::bench
