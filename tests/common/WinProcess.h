// Runs a program beside the test binary and waits for it (Windows tests only).
#pragma once

#include <windows.h>

#include <string>

#include "KVFileName.h"
#include "KVSharedLibrary.h"
#include "KVWideString_win.h"

namespace TQ::testing {

// The folder of the running test program, which holds the helper programs too.
inline std::string BinDir() {
    return KVFileName::GetDirectory(KVSharedLibrary::GetModuleFullName());
}

// Exit code of `command_line`, or -1 when it cannot be started or outlives `timeout_ms`.
inline int RunAndWait(const std::string& command_line, DWORD timeout_ms = 30000) {
    std::wstring cmd = KVWide::FromUtf8(command_line);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        return -1;
    }
    CloseHandle(pi.hThread);
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(pi.hProcess, timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(pi.hProcess, 1);
    } else {
        GetExitCodeProcess(pi.hProcess, &code);
    }
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

inline std::string Probe(const std::string& args) {
    return "\"" + BinDir() + "/win_probe.exe\" " + args;
}

}  // namespace TQ::testing
