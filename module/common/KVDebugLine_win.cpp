#include <windows.h>

#include <cstdio>

#include "KVDebugLine.h"
#include "KVWideString_win.h"

namespace TQ {

// The system debugger channel, and standard error as on other platforms (a GUI program has
// none unless its starter gave it one).
void DebugLine(const std::string& text) {
    const std::string line = "KVREReridazeApp: " + text;
    OutputDebugStringW(KVWide::FromUtf8(line + "\n").c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace TQ
