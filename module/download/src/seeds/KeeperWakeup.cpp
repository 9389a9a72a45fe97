/*
 * Posted reasons gather as bits under the mutex until the one waiter takes them, so several posts
 * between two waits merge into one wake-up.
 */
#include "KeeperWakeup.h"

namespace TQ {

void KeeperWakeup::Post(unsigned reasons) {
    {
        std::lock_guard<std::mutex> g(m_);
        posted_ |= reasons;
    }
    cv_.notify_one();
}

unsigned KeeperWakeup::WaitUntil(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait_until(lk, deadline, [this] { return posted_ != 0; });
    const unsigned taken = posted_;
    // Posting 5 returns 5 and leaves 1, so the next wait returns at once.
    posted_ &= kStop;
    return taken;
}

void KeeperWakeup::Reset() {
    std::lock_guard<std::mutex> g(m_);
    posted_ = 0;
}

}  // namespace TQ
