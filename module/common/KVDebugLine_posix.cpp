#include "KVDebugLine.h"

#include <cstdio>

#include "KVProductSettings.h"

namespace TQ {

namespace {

void WriteLine(const std::string& text) {
    std::fprintf(stderr, "KVREReridazeApp: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace

bool DebugLinesOn() {
    static const bool on = ProductSettings::DebugLines();
    return on;
}

void DebugLine(const std::string& text) {
    if (DebugLinesOn())
        WriteLine(text);
}

void FailureLine(const std::string& text) {
    WriteLine(text);
}

}  // namespace TQ
