// The operating system's version and word size.
#pragma once

#include <cstdint>

namespace TQ {

class KVHardwareDetect {
public:
    // Reads the kernel release; the getters report 0 until this has run.
    void DetectOS();
    // Kernel major version in the high byte, minor in the low byte (6.1 gives 0x0601).
    std::int16_t GetOSVersion() const { return os_version_; }
    // 64 or 32: the word size this program was built for.
    std::int8_t GetOSBit() const { return os_bit_; }

    // The version encoding of a kernel release text such as "6.1.0-18-amd64"; 0 when it does not
    // start with "major.minor".
    static std::int16_t ParseKernelRelease(const char* release);

private:
    std::int16_t os_version_ = 0;
    std::int8_t os_bit_ = 0;
};

}  // namespace TQ
