/*
 * Looks up a variable and copies it, since later environment changes may invalidate getenv's
 * pointer.
 */
#include <cstdlib>

#include "KVEnvironment.h"

namespace TQ::KVEnvironment {

std::optional<std::string> Get(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr)
        return std::nullopt;
    return std::string(v);
}

}  // namespace TQ::KVEnvironment
