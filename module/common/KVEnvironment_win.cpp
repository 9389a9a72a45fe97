#include <cstdlib>

#include "KVEnvironment.h"
#include "KVWideString_win.h"

namespace TQ::KVEnvironment {

// The narrow environment is in the system code page; the wide one holds every character.
std::optional<std::string> Get(const char* name) {
    const wchar_t* v = _wgetenv(KVWide::FromUtf8(name).c_str());
    if (v == nullptr)
        return std::nullopt;
    return KVWide::ToUtf8(v);
}

}  // namespace TQ::KVEnvironment
