#pragma once

#include <cstdint>

namespace TQ::engine_ext {

// Counts one second down; true (and restarted at `interval`) when it runs out.
bool ReannounceCountdownExpired(std::uint32_t& countdown, int interval);

struct LowSpeedState {
    bool below_connection_limit = false;
    bool checking = false;  // checking files or resume data while it has metadata
    bool aborting = false;
    bool seeding_or_finished = false;
    std::uint32_t download_rate = 0;  // bytes per second, all traffic
    std::uint32_t bt_speed_limit = 0;
    int download_limit = 0;  // the torrent's own rate limit; <= 0 for none
    bool has_peer_list = false;
    int connect_candidates = 0;
};

// A slow downloading torrent that is short of peers asks its trackers for more.
bool LowSpeedReannounceDue(const LowSpeedState& s);

}  // namespace TQ::engine_ext
