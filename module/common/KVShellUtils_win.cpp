// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "KVShellUtils.h"
#include "KVWideString_win.h"

namespace TQ::KVShellUtils {

// The process-wide filter (Vista and later): the hidden window has no handle yet when the
// program decides which messages to let through.
bool AllowMeesageForNT6(bool allow, uint32_t message) {
    return ChangeWindowMessageFilter(message, allow ? MSGFLT_ADD : MSGFLT_REMOVE) != FALSE;
}

std::vector<std::string> GetProcessCommandLine() {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr)
        return args;
    for (int i = 0; i < count; ++i)
        args.push_back(KVWide::ToUtf8(argv[i]));
    LocalFree(argv);
    return args;
}

}  // namespace TQ::KVShellUtils
