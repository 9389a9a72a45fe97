// Reading and writing "seeds.pb": one serialized KVSeeds message, nothing around it.
#pragma once

#include <string>

#include "kvdlservice.pb.h"

namespace TQ {

// False when the file cannot be opened or does not parse (truncated, malformed, a required
// field missing).
bool ReadSeedFile(const std::string& path, ORBIVEX_NAMESPACE::KVSeeds& seeds);

// Replaces the file through a temporary file in the same directory, so that a crash or a full
// disk never leaves a truncated list. A read-only file is made writable first; its other mode
// bits are kept. False when anything failed; the old file then stays as it was.
bool WriteSeedFile(const std::string& path, const ORBIVEX_NAMESPACE::KVSeeds& seeds);

}  // namespace TQ
