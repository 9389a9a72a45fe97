// Process-level helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TQ::KVShellUtils {

// Lets lower-integrity senders deliver `message` to this process's windows. Where signals
// carry the messages there is no counterpart: it does nothing and reports success.
bool AllowMeesageForNT6(bool allow, uint32_t message);
// The process's command line as the system keeps it (argv, program name first).
std::vector<std::string> GetProcessCommandLine();

}  // namespace TQ::KVShellUtils
