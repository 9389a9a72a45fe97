#include <windows.h>

#include <cstdio>

#include "KVDiskID.h"

namespace TQ {

// The serial number of the volume that holds the system.
std::string KVDiskID::GetDiskID() {
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemWindowsDirectoryW(dir, MAX_PATH);
    if (n < 3 || n >= MAX_PATH || dir[1] != L':')
        return {};
    const wchar_t root[] = {dir[0], L':', L'\\', L'\0'};
    DWORD serial = 0;
    if (GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) == FALSE)
        return {};
    char text[9];
    std::snprintf(text, sizeof(text), "%08lX", static_cast<unsigned long>(serial));
    return text;
}

}  // namespace TQ
