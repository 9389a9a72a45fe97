// The main loop's tick counter and its idle rule: idle once more than kIdleTicks ticks have
// passed since the first tick of the current run of ticks without any connection.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TQ {

class IdleClock {
public:
    static constexpr uint64_t kIdleTicks = 15;
    static constexpr uint64_t kCheckEvery = 10;

    // Counts one tick with this tick's connection count; true when this tick is idle.
    bool Tick(std::size_t connections);
    uint64_t tick() const { return tick_; }
    // Whether the activity check runs on this tick.
    bool IsCheckTick() const { return tick_ % kCheckEvery == 0; }

private:
    uint64_t tick_ = 0;
    uint32_t idle_since_ = 0;  // low 32 bits of the tick; 0 = connected
};

}  // namespace TQ
