#include "KVVersionInfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "product_defaults.h"

namespace TQ {

namespace {
// The product version of this module, from the CMake project.
constexpr const unsigned (&kLocalVersion)[4] = product_defaults::kVersion;

// Sakamoto's method; month 1..12, result 0 = Sunday.
int DayOfWeek(int y, int m, int d) {
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, which puts the leap day last. 6 January
    // 2025 gives 2024 + 506 - 20 + 5 + 0 + 6 = 2521, and 2521 % 7 = 1, a Monday.
    if (m < 3)
        y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}
}  // namespace

void KVVersionInfo::InitLocalVersion() {
    SetVersion(kLocalVersion[0], kLocalVersion[1], kLocalVersion[2], kLocalVersion[3]);
}

void KVVersionInfo::SetVersion(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision) {
    major_ = major;
    minor_ = minor;
    build_ = build;
    revision_ = revision;
}

std::string KVVersionInfo::Format() const {
    return std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(build_) +
           "." + std::to_string(revision_);
}

std::string KVVersionInfo::BuildDate() {
    return __DATE__;
}

std::string KVVersionInfo::BuildStamp() {
    static const char* const kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const char* date = __DATE__;  // "Mmm dd yyyy"
    // Each name takes three letters, so its offset gives the month: "Nov" is found at 30, and 30 /
    // 3 + 1 = 11.
    const int month =
        static_cast<int>((std::strstr(kMonths, std::string(date, 3).c_str()) - kMonths) / 3) + 1;
    // atoi skips the blank that pads a one-digit day and stops at the space before the year.
    const int day = std::atoi(date + 4);
    const int year = std::atoi(date + 7);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%s %.6s %s %s", kDays[DayOfWeek(year, month, day)], date,
                  __TIME__, date + 7);
    return buf;
}

std::string KVVersionInfo::VersionText(const std::string& program) {
    KVVersionInfo local;
    local.InitLocalVersion();
    return program + " " + local.Format() + "\nbuild stamp: " + BuildStamp() + "\n";
}

}  // namespace TQ
