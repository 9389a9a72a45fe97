/*
 * Converts between the clock, 64-bit FILETIME counts, their 20-digit stored text and local
 * calendar text. Now and ToText20 produce a value to store; FromText20 followed by ToLocalText
 * turns it back into something readable. The parsing and local-text functions leave their output
 * untouched when they return false.
 */
#include "KVFileTime.h"

#include <cstdio>
#include <ctime>

namespace TQ::FileTime {
namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;

// The caller passes ten digits, so the sum stays far below the 64-bit limit and the range check
// afterwards is reliable.
bool ParseHalf(const std::string& digits, std::uint32_t& half) {
    std::uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu)
        return false;
    half = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

std::uint64_t Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec + kSecondsFrom1601To1970) * kTicksPerSecond +
           static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

std::string ToText20(std::uint64_t filetime) {
    char text[24];
    // The largest half, 4294967295, has ten digits, so the result is 20 characters long. A value
    // of 2^32 + 5 becomes "00000000010000000005".
    std::snprintf(text, sizeof(text), "%010u%010u", static_cast<unsigned>(filetime >> 32),
                  static_cast<unsigned>(filetime & 0xFFFFFFFFu));
    return text;
}

bool FromText20(const std::string& text, std::uint64_t& filetime) {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    if (text.size() != 20 || !ParseHalf(text.substr(0, 10), high) ||
        !ParseHalf(text.substr(10), low)) {
        return false;
    }
    filetime = (static_cast<std::uint64_t>(high) << 32) | low;
    return true;
}

bool ToLocalText(std::uint64_t filetime, std::string& text) {
    // Windows refuses FILETIMEs with the top bit set; keep the same range.
    if (filetime > 0x7FFFFFFFFFFFFFFFull)
        return false;
    // Fractions of a second are dropped, and the signed subtraction allows times before 1970:
    // 116444736000000000 gives 0, the start of 1970 in UTC.
    std::time_t unix_time = static_cast<std::time_t>(
        static_cast<std::int64_t>(filetime / kTicksPerSecond) - kSecondsFrom1601To1970);
    std::tm tm{};
    if (::localtime_r(&unix_time, &tm) == nullptr)
        return false;
    char out[32];
    std::snprintf(out, sizeof(out), "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    text = out;
    return true;
}

}  // namespace TQ::FileTime
