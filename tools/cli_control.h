// Commands that drive a running daemon over its control channel. Each takes the daemon from
// --runtime FILE (or --port N), uses --session TOKEN when given (otherwise it connects, signs in
// and signs out around the command), and prints a human form or, with --json, one JSON object.
#pragma once

#include <string>
#include <vector>

#include "cli_table.h"

namespace TQ::cli {

int Platform(const Command& command, const std::vector<std::string>& args);
int Connect(const Command& command, const std::vector<std::string>& args);
int Add(const Command& command, const std::vector<std::string>& args);
int Status(const Command& command, const std::vector<std::string>& args);
int Watch(const Command& command, const std::vector<std::string>& args);
int Resume(const Command& command, const std::vector<std::string>& args);
int Stop(const Command& command, const std::vector<std::string>& args);
int Recheck(const Command& command, const std::vector<std::string>& args);
int Limit(const Command& command, const std::vector<std::string>& args);
int Seed(const Command& command, const std::vector<std::string>& args);
int WebSeeds(const Command& command, const std::vector<std::string>& args);
int Session(const Command& command, const std::vector<std::string>& args);
int Clear(const Command& command, const std::vector<std::string>& args);

}  // namespace TQ::cli
