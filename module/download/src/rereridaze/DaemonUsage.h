// What the daemon says about itself: --help and --version. Neither starts anything, so a user
// can ask an installed daemon without a front-end.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace TQ {

// Not one of the front-end's exit codes: a broken installation or test set-up.
inline constexpr int kExitBadEngineSettings = 2;

// The --help text: what the daemon is, its argument, the environment settings it reads, its
// signals, exit codes and files.
std::string DaemonHelp();

// The text to print when the command line holds --help or --version (the first one wins),
// else nothing: the daemon then starts as usual.
std::optional<std::string> DaemonInfoRequest(int argc, const char* const* argv);

// What is wrong with the daemon's command line (the arguments after the program name), in words;
// empty when nothing is. Unknown arguments are ignored, so only a missing or empty -runtime makes
// it not runnable: start-up then stops with exit code 100.
struct CommandLineCheck {
    std::string problem;
    bool runnable = true;
};
CommandLineCheck CheckCommandLine(const std::vector<std::string>& args);

// The line a wrong command line prints on standard error, with its hint.
std::string UsageErrorLine(const std::string& problem);

// The line printed on standard error when start-up fails with `code` (101 to 103), or "".
std::string StartFailureLine(int code, const std::string& runtime_path);

}  // namespace TQ
