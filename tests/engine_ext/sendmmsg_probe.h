// Takes the place of the C library's sendmmsg() in the test binary that links it, so a test can
// see how the engine batches its UDP datagrams, and can make the system refuse segmentation
// (UDP_SEGMENT) the way the kernel does on a device that cannot offload UDP checksums.
#pragma once

#include <cstddef>

namespace TQ::testing::sendmmsg_probe {

struct Counts {
    std::size_t segmented_sent = 0;  // messages with UDP_SEGMENT the kernel took
    std::size_t refused = 0;         // messages with UDP_SEGMENT refused with EIO
    std::size_t most_refused_on_a_socket = 0;
    std::size_t plain_sent = 0;  // messages of one datagram the kernel took
};

// Clears the counts; from now on segmentation is refused or passed to the kernel.
void Reset(bool refuse_segmentation);
Counts Read();

}  // namespace TQ::testing::sendmmsg_probe
