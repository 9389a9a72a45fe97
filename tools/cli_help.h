// rereridaze-cli's help texts, built from the command table.
#pragma once

#include <string>

#include "cli_table.h"

namespace TQ::cli {

// `rereridaze-cli --help`: usage, the command list, the control options, exit status.
std::string OverviewHelp();
// `rereridaze-cli help COMMAND`: usage, description, options, JSON output, example.
std::string CommandHelp(const Command& command);
// `rereridaze-cli help --all`: the overview and every command's help (the manual page).
std::string FullHelp();
// `rereridaze-cli --version`.
std::string VersionText();
// The line that follows a usage error.
std::string Hint(const Command* command);

}  // namespace TQ::cli
