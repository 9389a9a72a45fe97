// One seed of the seed list in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "SeedKeepPolicy.h"
#include "kvdlservice.pb.h"

namespace TQ {

class KVBTSession;

struct SeedEntry {
    ORBIVEX_NAMESPACE::KVSeedInfo info;       // what the file stores
    std::shared_ptr<KVBTSession> bt_session;  // empty: not started
    std::string key;                          // task key; empty until the task is started
    std::int32_t failures = 0;
    std::int32_t mode = kSeedModeNone;  // last applied SeedKeepMode
    // The last check found no such task in its session: the next pass reads every seed.
    bool task_missing = false;
    // A failed seed is restarted by a later pass, not by one that news of its own stop brings.
    std::chrono::steady_clock::time_point restart_after{};
    // When its seeding time can next pass a threshold of the keep policy, from its last status;
    // the keeper reads it again then, as nothing in the engine reports the moment.
    std::chrono::steady_clock::time_point threshold_due =
        std::chrono::steady_clock::time_point::max();
};

// Two parameter sets name the same seed when their three paths are equal byte for byte.
inline bool IsSameSeed(const ORBIVEX_NAMESPACE::KVTaskParam& a,
                       const ORBIVEX_NAMESPACE::KVTaskParam& b) {
    return a.save_path() == b.save_path() && a.torrent_path() == b.torrent_path() &&
           a.resume_path() == b.resume_path();
}

}  // namespace TQ
