#include "KVSeedsManager.h"

#include <algorithm>
#include <chrono>

#include "KVBTSession.h"
#include "KVFileSystemUtils.h"
#include "KVThreadGuard.h"
#include "KVVersionInfo.h"
#include "SeedFile.h"

namespace TQ {

namespace pb = ORBIVEX_NAMESPACE;

namespace {
constexpr int kNoTask = pb::NO_TASK;
constexpr int kMaxRetries = 3;
// After a pass that changed the list, started or stopped seeds: the next one reads them all,
// so that retries and restarts go on at the pace they always had.
constexpr std::chrono::seconds kFollowUpDelay(1);
// Reads every seed now and then even when the engine reports nothing: the idle seeds' resume
// files are saved by these reads (as by any status poll, at most every 10 minutes; half that here
// so that a read lands soon after a save falls due), and a change nothing reported waits no longer
// than this.
constexpr std::chrono::minutes kFullPassInterval(5);
// How long a failed seed waits before a pass may start it again.
constexpr std::chrono::milliseconds kRestartDelay(500);
constexpr int kEngineFirstPort = 6881;
constexpr int kEngineLastPort = 50000;
}  // namespace

KVSeedsManager::KVSeedsManager(const std::string& path) : path(path) {}

KVSeedsManager::~KVSeedsManager() {
    wakeup.Post(KeeperWakeup::kStop);
    if (keeper && keeper->IsRunning())
        keeper->TimeJoin(KVThread::kInfinite);
    // the session may outlive the store in a client's hands
    if (bt_session)
        bt_session->SetStatusListener({});
}

void KVSeedsManager::Load() {
    KVMutexLock guard(lock);
    // left by a predecessor killed in the middle of a save; nothing here has written yet
    KVFileSystemUtils::RemoveStaleTemporaries(path);
    if (!seed_list.empty())
        return;
    pb::KVSeeds seeds;
    if (!ReadSeedFile(path, seeds))
        return;
    for (const auto& info : seeds.seeds()) {
        SeedEntry entry;
        entry.info = info;
        bool duplicate = std::any_of(seed_list.begin(), seed_list.end(), [&](const SeedEntry& e) {
            return IsSameSeed(e.info.task(), info.task());
        });
        (duplicate ? duplicate_list : seed_list).push_back(std::move(entry));
    }
    EnsureSession();
    StartKeeper();
}

void KVSeedsManager::AddSeed(const std::shared_ptr<KVBTSession>& session, const std::string& key,
                             const pb::KVTaskParam& param) {
    SeedEntry entry;
    *entry.info.mutable_task() = param;
    entry.bt_session = session;
    entry.key = key;

    KVMutexLock guard(lock);
    bool known = std::any_of(seed_list.begin(), seed_list.end(),
                             [&](const SeedEntry& e) { return e.key == key; });
    // The newest seed is started first and stopped last.
    auto& list = known ? duplicate_list : seed_list;
    list.insert(list.begin(), std::move(entry));
    Save();
    StartKeeper();
    CheckAllSeeds();
}

bool KVSeedsManager::RemoveSeeds(const pb::KVTaskParam& param, bool delete_meta_files,
                                 bool delete_data) {
    KVMutexLock guard(lock);
    auto same = [&](const SeedEntry& e) { return IsSameSeed(e.info.task(), param); };
    size_t before = seed_list.size() + duplicate_list.size();
    duplicate_list.erase(std::remove_if(duplicate_list.begin(), duplicate_list.end(), same),
                         duplicate_list.end());
    for (auto it = seed_list.begin(); it != seed_list.end();) {
        if (!same(*it)) {
            ++it;
            continue;
        }
        if (it->bt_session) {
            pb::KVTaskCommand_StopOption option;
            option.set_delete_meta_files(delete_meta_files);
            option.set_delete_data(delete_data);
            option.set_immediate(true);
            it->bt_session->StopTask(it->key, option);
        }
        it = seed_list.erase(it);
    }
    bool removed = seed_list.size() + duplicate_list.size() != before;
    Save();
    // another seed may start in the place of one stopped here
    if (removed)
        CheckAllSeeds();
    return removed;
}

int KVSeedsManager::SeedCount() {
    KVMutexLock guard(lock);
    return static_cast<int>(seed_list.size() + duplicate_list.size());
}

void KVSeedsManager::SetMaxActiveSeeds(int n) {
    // a negative maximum means no started seed at all, as 0 does
    if (max_active.exchange(std::max(n, 0)) != std::max(n, 0))
        CheckAllSeeds();
}

void KVSeedsManager::CheckAllSeeds() {
    wakeup.Post(KeeperWakeup::kCheckAll);
}

bool KVSeedsManager::EnsureSession() {
    KVMutexLock guard(lock);
    if (bt_session)
        return true;
    KVVersionInfo version;
    version.InitLocalVersion();
    bt_session = std::make_shared<KVBTSession>(version.Format(), kEngineFirstPort, kEngineLastPort);
    if (keeper && keeper->IsRunning())
        ListenToSession();
    return true;
}

void KVSeedsManager::ListenToSession() {
    // runs on the engine's thread: only a post, never the store's lock
    bt_session->SetStatusListener([this] { wakeup.Post(KeeperWakeup::kEngineNews); });
}

std::shared_ptr<KVBTSession> KVSeedsManager::GetSession() {
    KVMutexLock guard(lock);
    return bt_session;
}

bool KVSeedsManager::StartKeeper() {
    KVMutexLock guard(lock);
    if (keeper && keeper->IsRunning())
        return true;
    wakeup.Reset();
    keeper = std::make_shared<KVThread>(&KVSeedsManager::KeeperProc, this, "rrz-keeper");
    if (!keeper->Start())
        return false;
    if (bt_session)
        ListenToSession();
    return true;
}

bool KVSeedsManager::KeeperRunning() {
    KVMutexLock guard(lock);
    return keeper && keeper->IsRunning();
}

void KVSeedsManager::KeeperProc(void* self) {
    static_cast<KVSeedsManager*>(self)->KeeperLoop();
}

void KVSeedsManager::KeeperLoop() {
    // the first pass reads every seed at once
    Clock::time_point due = Clock::now();
    for (;;) {
        const unsigned woke = wakeup.WaitUntil(due);
        if (woke & KeeperWakeup::kStop) {
            RunGuarded("seed keeper", [this] {
                KVMutexLock guard(lock);
                Save();
            });
            return;
        }
        const bool all = (woke & KeeperWakeup::kCheckAll) || Clock::now() >= due;
        // what a pass that fails (out of memory, say) leaves: another one a little later
        due = Clock::now() + kFollowUpDelay;
        RunGuarded("seed keeper", [&] {
            KVMutexLock guard(lock);
            due = KeeperPass(all);
        });
        passes.fetch_add(1);
    }
}

KVSeedsManager::Clock::time_point KVSeedsManager::KeeperPass(bool all) {
    const Clock::time_point now = Clock::now();
    // News taken by a pass that reads everything anyway is dropped with it.
    if (bt_session)
        bt_session->TakeStatusChanges(changed_status, gone_tasks);
    // A started seed whose task left the session fails its check, and again on every pass until
    // it is dropped, while the engine reports the task's leaving only once.
    for (const SeedEntry& entry : seed_list) {
        if (all)
            break;
        all = entry.bt_session &&
              (entry.task_missing ||
               std::find(gone_tasks.begin(), gone_tasks.end(), entry.key) != gone_tasks.end());
    }
    const bool baseline = all && record_baseline.load();
    const bool latest = record_latest.load();
    int active = 0;
    int inactive = 0;
    bool changed = false;
    std::vector<SeedEntry> retry;
    // One engine request per pass, however many seeds are started (all entries share the
    // store's one session; another session would get a snapshot of its own).
    KVBTSession* snapshot_of = nullptr;
    auto status_of = [&](const SeedEntry& entry) -> const TaskStatusRecord* {
        if (snapshot_of != entry.bt_session.get()) {
            entry.bt_session->GetAllTaskStatus(snapshot);
            snapshot_of = entry.bt_session.get();
        }
        return snapshot.Find(entry.key);
    };

    for (auto it = seed_list.begin(); it != seed_list.end();) {
        CheckResult result = CheckResult::kKeep;
        if (all && it->bt_session) {
            result = CheckSeed(*it, status_of(*it), latest, baseline, now);
        } else if (it->bt_session && it->bt_session == bt_session) {
            auto news = changed_status.find(it->key);
            if (news != changed_status.end())
                result = CheckSeed(*it, &news->second, latest, false, now);
        }
        switch (result) {
            case CheckResult::kKeep:
                if (it->bt_session)
                    ++active;
                else if (now >= it->restart_after)
                    ++inactive;
                ++it;
                break;
            case CheckResult::kRelease:
                it = seed_list.erase(it);
                changed = true;
                break;
            case CheckResult::kFailed:
                it->restart_after = now + kRestartDelay;
                if (it->failures <= kMaxRetries)
                    retry.push_back(std::move(*it));
                it = seed_list.erase(it);
                changed = true;
                break;
        }
    }
    if (baseline)
        record_baseline.store(false);
    // Failed seeds go to the back: they are restarted after the healthy ones.
    for (auto& entry : retry)
        seed_list.push_back(std::move(entry));

    // 64 bits: no difference of two counts can overflow
    const std::int64_t max = max_active.load();
    bool acted = changed;
    if (active < max) {
        const std::int64_t n = std::min<std::int64_t>(inactive, max - active);
        if (n > 0) {
            StartSeeds(static_cast<int>(n), now);
            acted = true;
        }
    } else if (active > max) {
        StopSurplus(static_cast<int>(active - max));
        acted = true;
    }
    if (acted)
        Save();

    if (all) {
        last_full_pass = now;
        follow_up = Clock::time_point::max();
    }
    if (acted)
        follow_up = std::min(follow_up, now + kFollowUpDelay);
    Clock::time_point next = std::min(last_full_pass + kFullPassInterval, follow_up);
    for (const SeedEntry& entry : seed_list) {
        if (entry.bt_session)
            next = std::min(next, entry.threshold_due);
    }
    return next;
}

KVSeedsManager::CheckResult KVSeedsManager::CheckSeed(SeedEntry& entry,
                                                      const TaskStatusRecord* status,
                                                      bool record_latest_now,
                                                      bool record_baseline_now,
                                                      Clock::time_point now) {
    if (!entry.bt_session)
        return CheckResult::kKeep;
    entry.task_missing = status == nullptr;
    if (status == nullptr) {
        // the engine no longer has the task
        ++entry.failures;
        return CheckResult::kFailed;
    }
    TaskStatusRecord filtered;
    if (status_filter) {
        filtered = *status;
        status_filter(entry.key, filtered);
        status = &filtered;
    }
    const TaskStatusRecord& record = *status;
    if (record_latest_now)
        upload_latest[entry.key] = record.total_payload_upload;
    if (record_baseline_now)
        upload_baseline[entry.key] = record.total_payload_upload;
    const std::int64_t until_threshold = SecondsUntilNextThreshold(record.seeding_time);
    entry.threshold_due = until_threshold < 0 ? Clock::time_point::max()
                                              : now + std::chrono::seconds(until_threshold);

    if (record.has_error) {
        ++entry.failures;
        entry.bt_session->StopTask(entry.key, pb::KVTaskCommand_StopOption());
        entry.bt_session.reset();
        return CheckResult::kFailed;
    }

    SeedKeepInputs inputs;
    inputs.seed_speed_policy = record.seed_speed_policy;
    inputs.seeding_time = record.seeding_time;
    inputs.all_time_upload = record.all_time_upload;
    inputs.total_wanted = record.total_wanted;
    inputs.has_duplicates = !duplicate_list.empty();
    const SeedKeepMode mode = ChooseSeedKeepMode(inputs);
    if (mode == entry.mode)
        return CheckResult::kKeep;
    entry.mode = mode;
    if (mode == Release)
        return CheckResult::kRelease;
    const std::int32_t wanted = WantedUploadLimit(mode);
    if (record.upload_limit != wanted) {
        pb::KVTaskCommand_TaskOption option;
        option.set_upload_limit(wanted);
        entry.bt_session->SetTaskOption(entry.key, option);
    }
    return CheckResult::kKeep;
}

void KVSeedsManager::StartSeeds(int n, Clock::time_point now) {
    for (auto it = seed_list.begin(); it != seed_list.end() && n > 0;) {
        if (it->bt_session || now < it->restart_after) {
            ++it;
            continue;
        }
        EnsureSession();
        if (!bt_session) {
            --n;
            ++it;
            continue;
        }
        pb::KVTaskParam* task = it->info.mutable_task();
        task->set_start(true);
        task->set_seed(true);
        std::string error;
        if (bt_session->AddTask(it->key, *task, error, nullptr) != 0) {
            it = seed_list.erase(it);
            continue;
        }
        it->bt_session = bt_session;
        --n;
        ++it;
    }
}

void KVSeedsManager::StopSurplus(int excess) {
    for (auto it = seed_list.rbegin(); it != seed_list.rend() && excess > 0; ++it) {
        if (!it->bt_session)
            continue;
        int r = it->bt_session->StopTask(it->key, pb::KVTaskCommand_StopOption());
        if (r == 0 || r == kNoTask) {
            it->bt_session.reset();
            --excess;
        }
    }
}

void KVSeedsManager::Save() {
    pb::KVSeeds seeds;
    for (const auto& entry : seed_list) {
        if (entry.info.IsInitialized())
            *seeds.add_seeds() = entry.info;
    }
    // Failures are silent: the lists stay, and the next save writes them again.
    WriteSeedFile(path, seeds);
}

void KVSeedsManager::BeginUploadTracking() {
    record_latest.store(true);
    record_baseline.store(true);
    CheckAllSeeds();
}

void KVSeedsManager::CollectUploadTotals() {
    const bool latest = record_latest.exchange(false);
    record_baseline.store(false);
    KVMutexLock guard(lock);
    // The keeper records a seed's counter when it sees a change; what the seeds uploaded since
    // is read here.
    if (latest)
        RunGuarded("upload totals", [this] { RecordLatestUploads(); });
    upload_total = 0;
    join_count = 0;
    for (const auto& [key, latest] : upload_latest) {
        auto base = upload_baseline.find(key);
        if (base == upload_baseline.end()) {
            upload_total += latest;
            ++join_count;
        } else if (static_cast<std::uint64_t>(latest) > static_cast<std::uint64_t>(base->second)) {
            upload_total += latest - base->second;
            ++join_count;
        }
    }
}

void KVSeedsManager::RecordLatestUploads() {
    KVBTSession* snapshot_of = nullptr;
    for (const SeedEntry& entry : seed_list) {
        if (!entry.bt_session)
            continue;
        if (snapshot_of != entry.bt_session.get()) {
            entry.bt_session->GetAllTaskStatus(snapshot);
            snapshot_of = entry.bt_session.get();
        }
        const TaskStatusRecord* status = snapshot.Find(entry.key);
        if (status == nullptr)
            continue;
        TaskStatusRecord record = *status;
        if (status_filter)
            status_filter(entry.key, record);
        upload_latest[entry.key] = record.total_payload_upload;
    }
}

std::int64_t KVSeedsManager::UploadTotal() {
    KVMutexLock guard(lock);
    return upload_total;
}

std::int32_t KVSeedsManager::JoinCount() {
    KVMutexLock guard(lock);
    return join_count;
}

KVSeedsManager::EntryView KVSeedsManager::ViewOf(const SeedEntry& entry) {
    EntryView view;
    view.key = entry.key;
    view.started = static_cast<bool>(entry.bt_session);
    view.failures = entry.failures;
    view.mode = entry.mode;
    view.task = entry.info.task();
    return view;
}

std::vector<KVSeedsManager::EntryView> KVSeedsManager::ViewsOf(const std::vector<SeedEntry>& list) {
    KVMutexLock guard(lock);
    std::vector<EntryView> views;
    for (const auto& entry : list)
        views.push_back(ViewOf(entry));
    return views;
}

std::vector<KVSeedsManager::EntryView> KVSeedsManager::SeedListView() {
    return ViewsOf(seed_list);
}

std::vector<KVSeedsManager::EntryView> KVSeedsManager::DuplicateListView() {
    return ViewsOf(duplicate_list);
}

void KVSeedsManager::SetStatusFilterForTesting(StatusFilter filter) {
    KVMutexLock guard(lock);
    status_filter = std::move(filter);
}

}  // namespace TQ
