// The process environment, as UTF-8.
#pragma once

#include <optional>
#include <string>

namespace TQ::KVEnvironment {

// The value of variable `name`; nothing when it is not set (an empty value is a value).
std::optional<std::string> Get(const char* name);

}  // namespace TQ::KVEnvironment
