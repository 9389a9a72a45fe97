/*
 * Finds the Windows version through a function looked up in ntdll at run time and packs it into 16
 * bits, so 10.0 gives 0x0A00.
 */
#include <windows.h>

#include "KVHardwareDetect.h"

namespace TQ {

namespace {
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
}  // namespace

// RtlGetVersion reports the real version; GetVersionEx answers what the manifest declares.
void KVHardwareDetect::DetectOS() {
    // Cleared first, so a failed lookup leaves 0 and not an earlier result.
    os_version_ = 0;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto get = ntdll == nullptr ? nullptr
                                : reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(
                                      GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW info{};
    // The call requires the structure's size to be set beforehand.
    info.dwOSVersionInfoSize = sizeof(info);
    if (get != nullptr && get(&info) == 0 && info.dwMajorVersion <= 127 &&
        info.dwMinorVersion <= 255) {
        os_version_ = static_cast<std::int16_t>((info.dwMajorVersion << 8) | info.dwMinorVersion);
    }
    os_bit_ = static_cast<std::int8_t>(sizeof(void*) * 8);
}

}  // namespace TQ
