#include <windows.h>

#include <cstdio>
#include <ctime>

#include "KVSystemInfo.h"

namespace TQ {

namespace {

// Seconds since 1970 of the system's recorded install date, else of the Windows folder's
// creation (the counterpart of the root folder's birth time elsewhere); 0 when neither exists.
long long InstallSeconds() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                     L"InstallDate", RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS &&
        value != 0) {
        return value;
    }
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemWindowsDirectoryW(dir, MAX_PATH);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (n == 0 || n >= MAX_PATH ||
        GetFileAttributesExW(dir, GetFileExInfoStandard, &data) == FALSE) {
        return 0;
    }
    ULARGE_INTEGER t{};
    t.LowPart = data.ftCreationTime.dwLowDateTime;
    t.HighPart = data.ftCreationTime.dwHighDateTime;
    constexpr unsigned long long kEpochDiff = 116444736000000000ULL;  // 1601 to 1970, 100 ns
    if (t.QuadPart <= kEpochDiff)
        return 0;
    return static_cast<long long>((t.QuadPart - kEpochDiff) / 10000000ULL);
}

}  // namespace

std::string KVSystemInfo::GetSystemInstallTime() {
    const __time64_t when = InstallSeconds();
    if (when <= 0)
        return {};
    std::tm tm{};
    if (_localtime64_s(&tm, &when) != 0)
        return {};
    char text[32];
    std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

}  // namespace TQ
