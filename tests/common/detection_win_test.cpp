/*
 * Compares the Windows disk ID and system version with what the system itself reports through its
 * volume and registry calls.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "KVDiskID.h"
#include "KVHardwareDetect.h"

namespace TQ {
namespace {

TEST(KVDiskIDWin, IsTheSystemVolumeSerial) {
    wchar_t dir[MAX_PATH];
    ASSERT_GT(GetSystemWindowsDirectoryW(dir, MAX_PATH), 2u);
    const wchar_t root[] = {dir[0], L':', L'\\', L'\0'};
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    // Eight hex digits, zero-padded, and the NUL.
    char expected[9];
    std::snprintf(expected, sizeof(expected), "%08lX", static_cast<unsigned long>(serial));
    EXPECT_EQ(KVDiskID::GetDiskID(), expected);
}

TEST(KVHardwareDetectWin, VersionIsMajorAndMinorOfTheSystem) {
    KVHardwareDetect d;
    d.DetectOS();
    const int v = d.GetOSVersion();
    EXPECT_GE(v >> 8, 6) << "Windows 7 (6.1) or later";
    EXPECT_EQ(d.GetOSBit(), 64);
    // what the registry says the release is
    wchar_t text[64] = {};
    DWORD size = sizeof(text);
    // The buffer is declared as text but receives a DWORD, as the type flag demands, so its bytes
    // are copied out below. Where the value does not exist, the comparison is skipped.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                     L"CurrentMajorVersionNumber", RRF_RT_REG_DWORD, nullptr, text,
                     &size) == ERROR_SUCCESS) {
        DWORD major = 0;
        std::memcpy(&major, text, sizeof(major));
        EXPECT_EQ(static_cast<DWORD>(v >> 8), major);
    }
}

}  // namespace
}  // namespace TQ
