// A small Windows program for the process tests: it does to the daemon what a front-end does.
//   win_probe set-event NAME              open a named event by name and set it
//   win_probe is-event NAME               exit 0 when a named event of that name exists
//   win_probe close CLASS LPARAM [PID]    send the close message (wParam 0x820) to the window
//   win_probe end-session CLASS [PID]     send the end-session query, then the end session
//   win_probe find-window CLASS [PID]     print the window's handle and style
// With PID only a window of that process counts (tests run daemons side by side).
//   win_probe reg-get SUBKEY NAME         print a REG_SZ value of HKEY_CURRENT_USER
//   win_probe report OUT DUMP             stand-in crash reporter: write DUMP's path into OUT
//   win_probe sleep MS                    a process that lives that long
// Exit code 0 on success, 1 when the object is missing, 2 on a bad command line.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KVWideString_win.h"

namespace {

using TQ::KVWide::FromUtf8;
using TQ::KVWide::ToUtf8;

constexpr WPARAM kCloseCodeExit = 0x820;
constexpr UINT kTimeoutMs = 10000;

HWND FindOnce(const std::wstring& cls, DWORD pid) {
    for (HWND h = FindWindowExW(nullptr, nullptr, cls.c_str(), nullptr); h != nullptr;
         h = FindWindowExW(nullptr, h, cls.c_str(), nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        if (pid == 0 || owner == pid)
            return h;
    }
    return nullptr;
}

HWND FindByClass(const std::string& cls, DWORD pid) {
    // The daemon may still be starting: look for a while.
    for (int i = 0; i < 100; ++i) {
        if (HWND h = FindOnce(FromUtf8(cls), pid))
            return h;
        Sleep(100);
    }
    return nullptr;
}

int SetEventByName(const std::string& name) {
    HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, FromUtf8(name).c_str());
    if (h == nullptr) {
        std::fprintf(stderr, "OpenEventW(%s) failed: %lu\n", name.c_str(), GetLastError());
        return 1;
    }
    const BOOL ok = SetEvent(h);
    CloseHandle(h);
    return ok ? 0 : 1;
}

int IsEvent(const std::string& name) {
    HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, FromUtf8(name).c_str());
    if (h == nullptr)
        return 1;
    CloseHandle(h);
    return 0;
}

int Close(const std::string& cls, LPARAM lparam, DWORD pid) {
    HWND h = FindByClass(cls, pid);
    if (h == nullptr)
        return 1;
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(h, WM_CLOSE, kCloseCodeExit, lparam, SMTO_ABORTIFHUNG, kTimeoutMs,
                               &result) != 0
               ? 0
               : 1;
}

int EndSession(const std::string& cls, DWORD pid) {
    HWND h = FindByClass(cls, pid);
    if (h == nullptr)
        return 1;
    DWORD_PTR may_end = 0;
    if (SendMessageTimeoutW(h, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, kTimeoutMs, &may_end) ==
        0) {
        return 1;
    }
    std::printf("query-end-session=%lu\n", static_cast<unsigned long>(may_end));
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(h, WM_ENDSESSION, may_end != 0 ? TRUE : FALSE, 0, SMTO_ABORTIFHUNG,
                        kTimeoutMs, &ignored);
    return 0;
}

int FindWindowByClass(const std::string& cls, DWORD pid) {
    HWND h = FindByClass(cls, pid);
    if (h == nullptr)
        return 1;
    DWORD owner = 0;
    GetWindowThreadProcessId(h, &owner);
    std::printf("hwnd=0x%llx style=0x%08lx exstyle=0x%08lx visible=%d pid=%lu\n",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)),
                static_cast<unsigned long>(GetWindowLongW(h, GWL_STYLE)),
                static_cast<unsigned long>(GetWindowLongW(h, GWL_EXSTYLE)),
                IsWindowVisible(h) ? 1 : 0, static_cast<unsigned long>(owner));
    return 0;
}

int RegGet(const std::string& subkey, const std::string& name) {
    DWORD type = 0;
    DWORD size = 0;
    const std::wstring sub = FromUtf8(subkey);
    const std::wstring wname = FromUtf8(name);
    if (RegGetValueW(HKEY_CURRENT_USER, sub.c_str(), wname.c_str(), RRF_RT_ANY, &type, nullptr,
                     &size) != ERROR_SUCCESS) {
        return 1;
    }
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1);
    size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, sub.c_str(), wname.c_str(), RRF_RT_ANY, &type, buf.data(),
                     &size) != ERROR_SUCCESS) {
        return 1;
    }
    std::printf("%s %s\n", type == REG_SZ ? "REG_SZ" : "OTHER",
                type == REG_SZ ? ToUtf8(buf.data()).c_str() : "");
    return 0;
}

int Report(const std::string& out, const std::string& dump) {
    const std::wstring path = FromUtf8(out);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 1;
    DWORD n = 0;
    WriteFile(h, dump.data(), static_cast<DWORD>(dump.size()), &n, nullptr);
    CloseHandle(h);
    return 0;
}

}  // namespace

int main() {
    // UTF-8 arguments whatever the code page.
    int argc = 0;
    LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> a;
    for (int i = 0; i < argc; ++i)
        a.push_back(ToUtf8(wargv[i]));
    LocalFree(wargv);
    const std::string cmd = a.size() > 1 ? a[1] : "";
    // the optional process id after a window command's own arguments
    auto pid_at = [&](std::size_t i) {
        return a.size() > i ? static_cast<DWORD>(std::strtoul(a[i].c_str(), nullptr, 10)) : 0;
    };
    if (cmd == "set-event" && a.size() == 3)
        return SetEventByName(a[2]);
    if (cmd == "is-event" && a.size() == 3)
        return IsEvent(a[2]);
    if (cmd == "close" && (a.size() == 4 || a.size() == 5))
        return Close(a[2], static_cast<LPARAM>(std::strtoll(a[3].c_str(), nullptr, 10)), pid_at(4));
    if (cmd == "end-session" && (a.size() == 3 || a.size() == 4))
        return EndSession(a[2], pid_at(3));
    if (cmd == "find-window" && (a.size() == 3 || a.size() == 4))
        return FindWindowByClass(a[2], pid_at(3));
    if (cmd == "reg-get" && a.size() == 4)
        return RegGet(a[2], a[3]);
    if (cmd == "sleep" && a.size() == 3) {
        Sleep(static_cast<DWORD>(std::strtoul(a[2].c_str(), nullptr, 10)));
        return 0;
    }
    if (cmd == "report" && a.size() == 4)
        return Report(a[2], a[3]);
    std::fprintf(stderr,
                 "usage: win_probe set-event|is-event|close|end-session|find-window|"
                 "reg-get|report|sleep ...\n");
    return 2;
}
