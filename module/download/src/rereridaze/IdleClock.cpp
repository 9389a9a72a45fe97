/*
 * Times a stretch without connections from its first empty tick: if that is 100, tick 116 is idle.
 */
#include "IdleClock.h"

namespace TQ {

bool IdleClock::Tick(std::size_t connections) {
    ++tick_;
    if (connections > 0) {
        idle_since_ = 0;
        return false;
    }
    if (idle_since_ == 0) {
        idle_since_ = static_cast<uint32_t>(tick_);
        return false;
    }
    return tick_ - idle_since_ > kIdleTicks;
}

}  // namespace TQ
