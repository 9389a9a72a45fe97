#include "KVDebugLine.h"

#include <cstdio>

namespace TQ {

void DebugLine(const std::string& text) {
    std::fprintf(stderr, "KVREReridazeApp: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace TQ
