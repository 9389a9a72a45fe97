// clang-format off
#include <windows.h>
#include <dbghelp.h>
// clang-format on

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <string>

#include "KVFileName.h"
#include "KVFilePathUtils.h"
#include "KVMemDumper.h"
#include "KVProductSettings.h"
#include "KVWideString_win.h"

namespace TQ {

namespace {

// A report that cannot be finished (a lock held by the crashed code, a hung disk) must not keep
// the process, its port and its events: the crashing thread waits this long at most.
constexpr DWORD kWatchdogMs = 10000;
// Room for the filter on a thread whose stack has overflowed.
constexpr ULONG kStackGuarantee = 64 * 1024;

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);

// Everything the report needs is prepared at install time: the crashed process may hold the
// allocator's and the loader's locks.
struct CrashConfig {
    std::wstring dir;
    std::wstring reporter;
    MINIDUMP_TYPE dump_type = MiniDumpNormal;
    MiniDumpWriteDumpFn write_dump = nullptr;
    KVMemDumper::ExceptHandler handler = nullptr;
    HANDLE start = nullptr;  // set by the crashing thread: write the report now
    HANDLE done = nullptr;   // set by the reporting thread
};
CrashConfig g_config;

// The crash being reported; the reporting thread reads it once `start` is set.
std::atomic<DWORD> g_crashed_thread{0};
EXCEPTION_POINTERS* g_exception = nullptr;

// The dump is written from a thread of its own, made at install time: the crashed thread's
// stack may be exhausted, and it must stay still to be dumped.
DWORD WINAPI ReportingThread(void* /*unused*/) {
    WaitForSingleObject(g_config.start, INFINITE);
    const DWORD pid = GetCurrentProcessId();
    // No allocation from here on: the crashed thread may hold the heap's lock.
    static wchar_t path[2 * MAX_PATH + 64];
    static wchar_t command[6 * MAX_PATH + 64];
    _snwprintf(path, sizeof(path) / sizeof(path[0]) - 1, L"%ls/crash-%llu-%lu.dmp",
               g_config.dir.c_str(), static_cast<unsigned long long>(_time64(nullptr)),
               static_cast<unsigned long>(pid));
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool written = false;
    if (file != INVALID_HANDLE_VALUE) {
        MINIDUMP_EXCEPTION_INFORMATION info{};
        info.ThreadId = g_crashed_thread.load();
        info.ExceptionPointers = g_exception;
        info.ClientPointers = FALSE;
        written = g_config.write_dump != nullptr &&
                  g_config.write_dump(GetCurrentProcess(), pid, file, g_config.dump_type,
                                      g_exception != nullptr ? &info : nullptr, nullptr,
                                      nullptr) != FALSE;
        FlushFileBuffers(file);
        CloseHandle(file);
    }
    if (written && !g_config.reporter.empty() &&
        GetFileAttributesW(g_config.reporter.c_str()) != INVALID_FILE_ATTRIBUTES) {
        _snwprintf(command, sizeof(command) / sizeof(command[0]) - 1, L"\"%ls\" \"%ls\"",
                   g_config.reporter.c_str(), path);
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(g_config.reporter.c_str(), command, nullptr, nullptr, FALSE,
                           DETACHED_PROCESS, nullptr, nullptr, &si, &pi) != FALSE) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
    SetEvent(g_config.done);
    return 0;
}

// One report per process: a second crashing thread waits to be ended with the first.
bool ClaimReport() {
    DWORD none = 0;
    const DWORD self = GetCurrentThreadId();
    if (g_crashed_thread.compare_exchange_strong(none, self))
        return true;
    if (none != self)
        Sleep(INFINITE);
    return false;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* ep) {
    if (ClaimReport()) {
        g_exception = ep;
        const EXCEPTION_RECORD* rec = ep != nullptr ? ep->ExceptionRecord : nullptr;
        if (g_config.handler != nullptr) {
            g_config.handler(rec != nullptr ? static_cast<int>(rec->ExceptionCode) : 0,
                             rec != nullptr ? rec->ExceptionAddress : nullptr);
        }
        // Ended here with the exception's code, as the system would: handing a thread whose
        // stack overflowed back to the system does not always end the process (seen under wine).
        TerminateProcess(GetCurrentProcess(),
                         rec != nullptr ? static_cast<UINT>(rec->ExceptionCode) : 1u);
    }
    return EXCEPTION_EXECUTE_HANDLER;
}

// abort() and std::terminate raise no exception: report them, then end as abort() would.
void OnAbort(int /*signal*/) {
    if (ClaimReport() && g_config.handler != nullptr)
        g_config.handler(SIGABRT, nullptr);
    TerminateProcess(GetCurrentProcess(), 3);
}

// The program's own kinds, not the system's flags: the system's 2 is the whole address space,
// hundreds of megabytes in the user's profile per crash. Kind 2 adds to the stacks the modules'
// data and the memory the stacks point to, which is what a report is read with.
MINIDUMP_TYPE DumpKind(int kind) {
    if (kind == 2) {
        return static_cast<MINIDUMP_TYPE>(MiniDumpWithDataSegs |
                                          MiniDumpWithIndirectlyReferencedMemory);
    }
    return MiniDumpNormal;
}

// With '/' separators, as the program's paths have them.
std::string LocalAppData() {
    const wchar_t* v = _wgetenv(L"LOCALAPPDATA");
    std::wstring dir;
    if (v != nullptr && v[0] != L'\0') {
        dir = v;
    } else {
        wchar_t temp[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        dir = n > 0 && n <= MAX_PATH ? std::wstring(temp, n) : std::wstring(L".");
    }
    std::string out = KVWide::ToUtf8(dir);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

}  // namespace

void KVMemDumper::PrepareThread() {
    ULONG size = kStackGuarantee;
    SetThreadStackGuarantee(&size);
}

KVMemDumper& KVMemDumperSingleton::Instance() {
    static KVMemDumper instance;
    return instance;
}

bool KVMemDumper::Install(const std::string& reporter, int dump_type,
                          const std::string& /*product*/, const std::string& /*version*/,
                          const std::string& /*extra*/, bool /*show_ui*/, ExceptHandler handler) {
    crash_dir_ = KVFileName::JoinFileName(
        KVFileName::JoinFileName(LocalAppData(), ProductSettings::ProductKey()), "crashes");
    KVFilePathUtils::CreateDirectories(crash_dir_);
    if (g_config.start != nullptr)
        return true;  // installed before: the reporting thread exists
    g_config.dir = KVWide::FromUtf8(crash_dir_);
    g_config.reporter = KVWide::FromUtf8(reporter);
    g_config.dump_type = DumpKind(dump_type);
    g_config.handler = handler;
    HMODULE dbghelp = LoadLibraryW(L"dbghelp.dll");
    if (dbghelp != nullptr) {
        g_config.write_dump = reinterpret_cast<MiniDumpWriteDumpFn>(
            reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    }
    g_config.start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_config.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = g_config.start != nullptr && g_config.done != nullptr
                        ? CreateThread(nullptr, 0, &ReportingThread, nullptr, 0, nullptr)
                        : nullptr;
    if (thread == nullptr)
        return false;
    CloseHandle(thread);
    PrepareThread();
    SetUnhandledExceptionFilter(&OnUnhandledException);
    // Runs before the runtime's own abort message, and ends the process.
    std::signal(SIGABRT, &OnAbort);
    return g_config.write_dump != nullptr;
}

// Hands the crash to the reporting thread and waits for it, at most kWatchdogMs.
void KVMemDumper::DefaultExceptHanler(int /*signal*/, const void* /*fault_address*/) {
    if (g_config.start == nullptr)
        return;
    SetEvent(g_config.start);
    WaitForSingleObject(g_config.done, kWatchdogMs);
}

}  // namespace TQ
