// The system debugger channel: standard error here, one line per message. Nobody watches a
// debugger channel unless a debugger listens, so these lines appear only when asked for
// (RERERIDAZE_DEBUG); failures are always written.
#pragma once

#include <string>

namespace TQ {

// Writes "KVREReridazeApp: <text>" as one line when debug lines are on.
void DebugLine(const std::string& text);

// Writes "KVREReridazeApp: <text>" as one line whatever the setting: something failed.
void FailureLine(const std::string& text);

// Whether debug lines are on; read once, at the first line.
bool DebugLinesOn();

}  // namespace TQ
