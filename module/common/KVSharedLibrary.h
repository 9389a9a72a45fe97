// Facts about loaded modules.
#pragma once

#include <string>

namespace TQ::KVSharedLibrary {

// Full path of the running executable (module == nullptr) or of the shared object holding the
// address `module`; "" when it cannot be found. Separators are '/' on every platform.
std::string GetModuleFullName(const void* module = nullptr);

}  // namespace TQ::KVSharedLibrary
