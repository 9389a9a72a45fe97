/*
 * Asks statx for the times of the root folder and prints the chosen one as digits of local time.
 */
#include "KVSystemInfo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

namespace TQ {

std::string KVSystemInfo::GetSystemInstallTime() {
    struct statx st {};
    if (::statx(AT_FDCWD, "/", 0, STATX_BTIME | STATX_CTIME, &st) != 0)
        return {};
    // statx can succeed without supplying a birth time, so the returned mask decides; a birth time
    // of 0 counts as absent too.
    std::time_t when = (st.stx_mask & STATX_BTIME) != 0 && st.stx_btime.tv_sec > 0
                           ? static_cast<std::time_t>(st.stx_btime.tv_sec)
                           : static_cast<std::time_t>(st.stx_ctime.tv_sec);
    std::tm tm{};
    if (::localtime_r(&when, &tm) == nullptr)
        return {};
    char text[32];
    std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

}  // namespace TQ
