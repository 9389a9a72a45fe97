// The seed list store: the persisted list of finished downloads this process keeps seeding, the
// keeper thread that applies the keep policy as the seeds' status changes, the process's one
// engine session, and the per-seed upload counters behind the hold-seed reports.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KVBTSession.h"
#include "KVMutex.h"
#include "KVThread.h"
#include "KeeperWakeup.h"
#include "SeedEntry.h"
#include "TaskStatusRecord.h"
#include "kvdlservice.pb.h"

namespace TQ {

class KVSeedsManager {
public:
    explicit KVSeedsManager(const std::string& path);
    ~KVSeedsManager();
    KVSeedsManager(const KVSeedsManager&) = delete;
    KVSeedsManager& operator=(const KVSeedsManager&) = delete;

    // Reads the file once into an empty store; starts the session and the keeper when it parses.
    void Load();
    void AddSeed(const std::shared_ptr<KVBTSession>& session, const std::string& key,
                 const ORBIVEX_NAMESPACE::KVTaskParam& param);
    // Drops every entry naming the same seed as param, stopping started ones with the flags.
    bool RemoveSeeds(const ORBIVEX_NAMESPACE::KVTaskParam& param, bool delete_meta_files,
                     bool delete_data);
    int SeedCount();
    void SetMaxActiveSeeds(int n);
    int MaxActiveSeeds() const { return max_active.load(); }
    bool EnsureSession();
    std::shared_ptr<KVBTSession> GetSession();
    bool StartKeeper();
    bool KeeperRunning();
    // Asks the keeper for a pass that reads every seed now. Between such passes it reads only
    // the seeds whose status the engine reports changed, and every seed when one's seeding time
    // reaches a threshold of the keep policy, and every five minutes.
    void CheckAllSeeds();

    // Upload tracking for the hold-seed reports: a baseline on the next pass, then the latest
    // counters on every check of a seed, and of every started seed when the totals are
    // collected.
    void BeginUploadTracking();
    void CollectUploadTotals();
    std::int64_t UploadTotal();
    std::int32_t JoinCount();

    // What tests and diagnostics may see of one entry.
    struct EntryView {
        std::string key;
        bool started = false;
        std::int32_t failures = 0;
        std::int32_t mode = 0;
        ORBIVEX_NAMESPACE::KVTaskParam task;
    };
    std::vector<EntryView> SeedListView();
    std::vector<EntryView> DuplicateListView();
    // Completed keeper passes; lets callers wait for the keeper to have seen a change.
    std::uint64_t PassCount() const { return passes.load(); }

    // Lets a test stand in for the tracker's policy, the seeding time or the ratio: called with
    // each status record the keeper reads, before the policy sees it. Nothing in the engine
    // reports a change made there: CheckAllSeeds makes the keeper see it.
    using StatusFilter = std::function<void(const std::string& key, TaskStatusRecord& record)>;
    void SetStatusFilterForTesting(StatusFilter filter);

private:
    enum class CheckResult { kKeep, kRelease, kFailed };

    using Clock = std::chrono::steady_clock;

    static void KeeperProc(void* self);
    void KeeperLoop();
    // One pass over the list, reading every seed's status or (`all` false) taking only what
    // changed; returns when the next pass is due without news. The caller holds lock.
    Clock::time_point KeeperPass(bool all);
    // `status` is the seed's record from this pass, null when its session has no such task.
    CheckResult CheckSeed(SeedEntry& entry, const TaskStatusRecord* status, bool record_latest_now,
                          bool record_baseline_now, Clock::time_point now);
    // Has the store's session report status changes to the keeper; the caller holds lock.
    void ListenToSession();
    // Stores the current upload counter of every started seed as its latest; the caller holds
    // lock.
    void RecordLatestUploads();
    // Starts up to n unstarted seeds, front to back, leaving those that failed just now.
    void StartSeeds(int n, Clock::time_point now);
    void StopSurplus(int excess);
    // Writes the list to the file; the caller holds lock.
    void Save();
    static EntryView ViewOf(const SeedEntry& entry);
    std::vector<EntryView> ViewsOf(const std::vector<SeedEntry>& list);

    std::vector<SeedEntry> seed_list;
    std::vector<SeedEntry> duplicate_list;
    const std::string path;
    std::shared_ptr<KVBTSession> bt_session;
    KVMutex lock;
    std::shared_ptr<KVThread> keeper;
    KeeperWakeup wakeup;
    std::atomic<std::int32_t> max_active{5};
    std::map<std::string, std::int64_t> upload_baseline;
    std::map<std::string, std::int64_t> upload_latest;
    std::int64_t upload_total = 0;
    std::int32_t join_count = 0;
    std::atomic<bool> record_latest{false};
    std::atomic<bool> record_baseline{false};

    // The engine's view of the started seeds, refilled by each pass (kept to reuse its memory).
    TaskStatusSnapshot snapshot;
    std::map<std::string, TaskStatusRecord> changed_status;
    std::vector<std::string> gone_tasks;
    Clock::time_point last_full_pass{};
    // The full pass a pass that acted asks for, until one has run.
    Clock::time_point follow_up = Clock::time_point::max();
    std::atomic<std::uint64_t> passes{0};
    StatusFilter status_filter;
};

}  // namespace TQ
