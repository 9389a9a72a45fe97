// When the operating system was installed.
#pragma once

#include <string>

namespace TQ {

class KVSystemInfo {
public:
    // Local time "YYYYMMDDhhmmss" of the birth time of "/" (its change time where the file system
    // keeps no birth time); empty when neither can be read.
    static std::string GetSystemInstallTime();
};

}  // namespace TQ
