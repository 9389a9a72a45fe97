// The kernel's caps on socket buffer sizes (net.core.rmem_max / wmem_max), set for a benchmark's
// run and put back when it ends, also when it is interrupted.
#pragma once

#include <string>

namespace TQ::bench {

// Most systems leave both caps at this value.
constexpr long kCommonDefaultSocketBufferCap = 212992;

class SocketBufferCaps {
public:
    // Sets both caps to `bytes`; throws with the reason when the caps cannot be written.
    explicit SocketBufferCaps(long bytes);
    ~SocketBufferCaps();
    SocketBufferCaps(const SocketBufferCaps&) = delete;
    SocketBufferCaps& operator=(const SocketBufferCaps&) = delete;

    // "rmem_max 4194304 -> 212992, wmem_max 4194304 -> 212992"
    std::string Describe() const;

private:
    long rmem_before_ = 0;
    long wmem_before_ = 0;
    long bytes_ = 0;
};

}  // namespace TQ::bench
