// What the daemon says about itself: --help and --version. Neither starts anything, so a user
// can ask an installed daemon without a front-end.
#pragma once

#include <optional>
#include <string>

namespace TQ {

// Not one of the front-end's exit codes: a broken installation or test set-up.
inline constexpr int kExitBadEngineSettings = 2;

// The --help text: what the daemon is, its argument, the environment settings it reads, its
// signals, exit codes and files.
std::string DaemonHelp();

// The text to print when the command line holds --help or --version (the first one wins),
// else nothing: the daemon then starts as usual.
std::optional<std::string> DaemonInfoRequest(int argc, const char* const* argv);

}  // namespace TQ
