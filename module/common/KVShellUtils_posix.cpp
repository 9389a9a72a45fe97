/*
 * Reads the process's arguments from /proc/self/cmdline, where each ends with a NUL byte, and
 * answers the window-message call with a fixed success.
 */
#include "KVShellUtils.h"

#include "KVFileSystemUtils.h"

namespace TQ::KVShellUtils {

bool AllowMeesageForNT6(bool /*allow*/, uint32_t /*message*/) {
    return true;
}

std::vector<std::string> GetProcessCommandLine() {
    std::vector<std::string> args;
    std::string raw;
    if (!KVFileSystemUtils::ReadWholeFile("/proc/self/cmdline", raw))
        return args;
    std::string::size_type start = 0;
    while (start < raw.size()) {
        auto end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        args.push_back(raw.substr(start, end - start));
        // Steps over the NUL, so empty arguments survive: a, NUL, NUL, b, NUL gives "a", "" and
        // "b".
        start = end + 1;
    }
    return args;
}

}  // namespace TQ::KVShellUtils
