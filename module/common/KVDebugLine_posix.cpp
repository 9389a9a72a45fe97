/*
 * Writes prefixed messages to standard error through one shared writer; ordinary lines first ask
 * DebugLinesOn, failures skip that check.
 */
#include "KVDebugLine.h"

#include <cstdio>

namespace TQ {

namespace {

void WriteLine(const std::string& text) {
    std::fprintf(stderr, "KVREReridazeApp: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace

void DebugLine(const std::string& text) {
    if (DebugLinesOn())
        WriteLine(text);
}

void FailureLine(const std::string& text) {
    WriteLine(text);
}

}  // namespace TQ
