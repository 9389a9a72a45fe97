// Commands that talk to a running daemon through the named events of its runtime descriptor.
#pragma once

#include <string>
#include <vector>

namespace TQ::cli {

// wait-ready --runtime FILE [--timeout SECONDS]: waits until the daemon named in the descriptor
// is ready and prints its control port.
int WaitReady(const std::vector<std::string>& args);
// exit --runtime FILE: asks the daemon to end.
int Exit(const std::vector<std::string>& args);
// keep-seed --runtime FILE: tells the daemon that its front-end is going away.
int KeepSeed(const std::vector<std::string>& args);

}  // namespace TQ::cli
