#include "speed_mode.h"

namespace TQ::engine_ext {

int NormalizeVipLevel(int level) {
    return level < 0 ? 0 : level;
}

SpeedModeChange OnSpeedModeChange(bool full, bool paused, bool seed, bool downloading) {
    SpeedModeChange change;
    // A paused torrent or a seed has nothing to gain from telling its trackers early.
    if (paused || seed)
        return change;
    change.reannounce_verified = full && downloading;
    change.rearm_tracker_timer = true;
    return change;
}

}  // namespace TQ::engine_ext
