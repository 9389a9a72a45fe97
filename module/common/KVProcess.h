// This process's id, and whether another process still runs.
#pragma once

#include <cstdint>

namespace TQ::KVProcess {

uint32_t CurrentId();
// False when no process of that id runs (one that has ended but is not yet collected counts as
// gone; one we may not signal or open still counts as running).
bool IsAlive(uint32_t pid);
// A reader that goes away must not end the process: writes to its pipe fail instead.
void IgnoreBrokenPipes();

}  // namespace TQ::KVProcess
