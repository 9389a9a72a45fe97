// Commands that talk to a running daemon through the named events of its runtime descriptor.
#pragma once

#include <string>
#include <vector>

#include "cli_table.h"

namespace TQ::cli {

// wait-ready --runtime FILE [--timeout SECONDS] [--pid PID]: waits until the daemon named in the
// descriptor is ready and prints its control port. With --pid it waits for that process alone
// and fails as soon as it has ended.
int WaitReady(const Command& command, const std::vector<std::string>& args);
// exit --runtime FILE: asks the daemon to end.
int Exit(const Command& command, const std::vector<std::string>& args);
// keep-seed --runtime FILE: tells the daemon that its front-end is going away.
int KeepSeed(const Command& command, const std::vector<std::string>& args);

}  // namespace TQ::cli
