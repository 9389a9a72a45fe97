#include <windows.h>

#include "KVProcess.h"

namespace TQ::KVProcess {

uint32_t CurrentId() {
    return static_cast<uint32_t>(GetCurrentProcessId());
}

bool IsAlive(uint32_t pid) {
    if (pid == 0)
        return false;
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (h == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    // an exited process stays openable while someone holds a handle to it
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

// Writes to a closed pipe already fail with an error here.
void IgnoreBrokenPipes() {}

}  // namespace TQ::KVProcess
