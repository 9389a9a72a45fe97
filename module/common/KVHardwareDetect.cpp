/*
 * Packs a release into 16 bits; a major above 127 would make the signed result negative.
 */
#include "KVHardwareDetect.h"

#include <cstdio>

namespace TQ {

std::int16_t KVHardwareDetect::ParseKernelRelease(const char* release) {
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(release, "%u.%u", &major, &minor) != 2 || major > 127 || minor > 255) {
        return 0;
    }
    return static_cast<std::int16_t>((major << 8) | minor);
}

}  // namespace TQ
