// The system debugger channel: standard error here, one line per message.
#pragma once

#include <string>

namespace TQ {

// Writes "KVREReridazeApp: <text>" as one line.
void DebugLine(const std::string& text);

}  // namespace TQ
