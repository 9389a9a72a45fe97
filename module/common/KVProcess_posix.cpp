#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "KVFileSystemUtils.h"
#include "KVProcess.h"

namespace TQ::KVProcess {

uint32_t CurrentId() {
    return static_cast<uint32_t>(getpid());
}

// A zombie has ended, even though its parent has not collected it yet.
bool IsAlive(uint32_t pid) {
    if (pid == 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM))
        return false;
    std::string stat;
    if (!KVFileSystemUtils::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat))
        return true;
    const auto paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

void IgnoreBrokenPipes() {
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace TQ::KVProcess
