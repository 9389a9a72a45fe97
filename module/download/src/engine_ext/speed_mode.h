#pragma once

namespace TQ::engine_ext {

// Negative VIP levels are kept as 0 (no VIP).
int NormalizeVipLevel(int level);

struct SpeedModeChange {
    bool reannounce_verified = false;  // announce again to trackers that have answered before
    bool rearm_tracker_timer = false;
};

// What a torrent does after switching speed mode, beyond storing the mode.
SpeedModeChange OnSpeedModeChange(bool full, bool paused, bool seed, bool downloading);

}  // namespace TQ::engine_ext
