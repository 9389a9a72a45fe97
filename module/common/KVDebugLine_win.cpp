#include <windows.h>

#include <cstdio>

#include "KVDebugLine.h"
#include "KVWideString_win.h"

namespace TQ {

namespace {

void WriteError(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

// Every line goes to the system debugger channel, which costs nothing unless a debugger
// listens; standard error follows the same rule as on other platforms (a GUI program has none
// unless its starter gave it one).
void DebugLine(const std::string& text) {
    const std::string line = "KVREReridazeApp: " + text;
    OutputDebugStringW(KVWide::FromUtf8(line + "\n").c_str());
    if (DebugLinesOn())
        WriteError(line);
}

void FailureLine(const std::string& text) {
    const std::string line = "KVREReridazeApp: " + text;
    OutputDebugStringW(KVWide::FromUtf8(line + "\n").c_str());
    WriteError(line);
}

}  // namespace TQ
