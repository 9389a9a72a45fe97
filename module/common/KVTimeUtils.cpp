/*
 * Reads two standard clocks: the system time, with a failed or negative reading turned into 0, and
 * the steady clock, which doesn't jump when the system time is changed.
 */
#include "KVTimeUtils.h"

#include <chrono>
#include <ctime>

namespace TQ::KVTimeUtils {

uint64_t GetTimestamp() {
    const std::time_t t = std::time(nullptr);
    return t < 0 ? 0 : static_cast<uint64_t>(t);
}

uint64_t GetTickCountMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace TQ::KVTimeUtils
