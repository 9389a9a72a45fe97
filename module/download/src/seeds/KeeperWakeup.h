// What wakes the seed keeper between its passes: a stop, a request to check every seed, or news
// from the engine. Any thread may post; the keeper alone waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace TQ {

class KeeperWakeup {
public:
    using Clock = std::chrono::steady_clock;

    enum Reason : unsigned {
        kStop = 1,
        kCheckAll = 2,
        kEngineNews = 4,
    };

    // Never blocks for longer than another post or the keeper's taking of the reasons.
    void Post(unsigned reasons);
    // Waits until something is posted or `deadline` passes; returns what was posted since the
    // last wait (0 on time-out) and forgets it, except a stop, which stays until Reset.
    unsigned WaitUntil(Clock::time_point deadline);
    // Forgets everything posted, the stop included: for a keeper that starts again.
    void Reset();

private:
    std::mutex m_;
    std::condition_variable cv_;
    unsigned posted_ = 0;
};

}  // namespace TQ
