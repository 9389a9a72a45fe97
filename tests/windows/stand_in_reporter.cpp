// Stands in for the crash reporter: writes the path it was given into "reported.txt" beside
// itself.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>

#include "KVFileName.h"
#include "KVFileSystemUtils.h"
#include "KVSharedLibrary.h"
#include "KVWideString_win.h"

int main() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2)
        return 2;
    const std::string dump = TQ::KVWide::ToUtf8(argv[1]);
    LocalFree(argv);
    const std::string out = TQ::KVFileName::JoinFileName(
        TQ::KVFileName::GetDirectory(TQ::KVSharedLibrary::GetModuleFullName()), "reported.txt");
    return TQ::KVFileSystemUtils::WriteFileAtomic(out, dump) ? 0 : 1;
}
