// Commands that drive a running daemon over its control channel. Each takes the daemon from
// --runtime FILE (or --port N), uses --session TOKEN when given (otherwise it connects, signs in
// and signs out around the command), and prints a human form or, with --json, one JSON object.
#pragma once

#include <string>
#include <vector>

namespace TQ::cli {

int Platform(const std::vector<std::string>& args);
int Connect(const std::vector<std::string>& args);
int Add(const std::vector<std::string>& args);
int Status(const std::vector<std::string>& args);
int Watch(const std::vector<std::string>& args);
int Resume(const std::vector<std::string>& args);
int Stop(const std::vector<std::string>& args);
int Recheck(const std::vector<std::string>& args);
int Limit(const std::vector<std::string>& args);
int Seed(const std::vector<std::string>& args);
int WebSeeds(const std::vector<std::string>& args);
int Session(const std::vector<std::string>& args);
int Clear(const std::vector<std::string>& args);

}  // namespace TQ::cli
