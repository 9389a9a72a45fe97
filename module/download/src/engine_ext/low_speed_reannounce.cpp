/*
 * Decides when a slow torrent should ask its trackers for more peers: one function counts down
 * seconds held by the caller, the other tests a snapshot of the torrent's state.
 */
#include "low_speed_reannounce.h"

#include <algorithm>

namespace TQ::engine_ext {
namespace {

constexpr int kMaxConnectCandidates = 15;

}  // namespace

bool ReannounceCountdownExpired(std::uint32_t& countdown, int interval) {
    const auto period = static_cast<std::uint32_t>(interval);
    // The cap comes first, so a shortened interval takes effect at once: with 300 left and an
    // interval of 60, this call leaves 59.
    countdown = std::min(countdown, period) - 1;
    if (countdown != 0)
        return false;
    countdown = period;
    return true;
}

bool LowSpeedReannounceDue(const LowSpeedState& s) {
    if (!s.below_connection_limit || s.checking || s.aborting || s.seeding_or_finished) {
        return false;
    }
    // The torrent's own download limit, when it has one, says what "slow" is.
    const std::uint32_t threshold = s.download_limit > 0
                                        ? static_cast<std::uint32_t>(s.download_limit / 2)
                                        : s.bt_speed_limit / 2;
    if (s.download_rate >= threshold)
        return false;
    return s.has_peer_list && s.connect_candidates <= kMaxConnectCandidates;
}

}  // namespace TQ::engine_ext
