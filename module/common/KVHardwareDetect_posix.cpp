/*
 * Fills the version from uname, or 0 if it fails, and the pointer width.
 */
#include "KVHardwareDetect.h"

#include <sys/utsname.h>

namespace TQ {

void KVHardwareDetect::DetectOS() {
    utsname uts{};
    os_version_ = ::uname(&uts) == 0 ? ParseKernelRelease(uts.release) : 0;
    os_bit_ = static_cast<std::int8_t>(sizeof(void*) * 8);
}

}  // namespace TQ
