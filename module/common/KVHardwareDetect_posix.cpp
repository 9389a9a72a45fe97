#include "KVHardwareDetect.h"

#include <sys/utsname.h>

#include <cstdio>

namespace TQ {

void KVHardwareDetect::DetectOS() {
    utsname uts{};
    os_version_ = ::uname(&uts) == 0 ? ParseKernelRelease(uts.release) : 0;
    os_bit_ = static_cast<std::int8_t>(sizeof(void*) * 8);
}

std::int16_t KVHardwareDetect::ParseKernelRelease(const char* release) {
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(release, "%u.%u", &major, &minor) != 2 || major > 127 || minor > 255) {
        return 0;
    }
    return static_cast<std::int16_t>((major << 8) | minor);
}

}  // namespace TQ
