#include "KVSeedsManager.h"

#include <algorithm>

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
constexpr uint32_t kPassIntervalMs = 1000;
constexpr int kEngineFirstPort = 6881;
constexpr int kEngineLastPort = 50000;
}  // namespace

KVSeedsManager::KVSeedsManager(const std::string& path) : path(path) {}

KVSeedsManager::~KVSeedsManager() {
    if (stop_event.IsCreated())
        stop_event.Set();
    if (keeper && keeper->IsRunning())
        keeper->TimeJoin(KVThread::kInfinite);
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
    return removed;
}

int KVSeedsManager::SeedCount() {
    KVMutexLock guard(lock);
    return static_cast<int>(seed_list.size() + duplicate_list.size());
}

void KVSeedsManager::SetMaxActiveSeeds(int n) {
    // a negative maximum means no started seed at all, as 0 does
    max_active.store(std::max(n, 0));
}

bool KVSeedsManager::EnsureSession() {
    KVMutexLock guard(lock);
    if (bt_session)
        return true;
    KVVersionInfo version;
    version.InitLocalVersion();
    bt_session = std::make_shared<KVBTSession>(version.Format(), kEngineFirstPort, kEngineLastPort);
    return true;
}

std::shared_ptr<KVBTSession> KVSeedsManager::GetSession() {
    KVMutexLock guard(lock);
    return bt_session;
}

bool KVSeedsManager::StartKeeper() {
    KVMutexLock guard(lock);
    if (keeper && keeper->IsRunning())
        return true;
    stop_event.Close();
    if (stop_event.Create(true, false, "") != 0)
        return false;
    keeper = std::make_shared<KVThread>(&KVSeedsManager::KeeperProc, this, "rrz-keeper");
    return keeper->Start();
}

bool KVSeedsManager::KeeperRunning() {
    KVMutexLock guard(lock);
    return keeper && keeper->IsRunning();
}

void KVSeedsManager::KeeperProc(void* self) {
    static_cast<KVSeedsManager*>(self)->KeeperLoop();
}

void KVSeedsManager::KeeperLoop() {
    for (;;) {
        // a failed pass (out of memory, say) is written off; the next one starts afresh
        RunGuarded("seed keeper", [this] {
            KVMutexLock guard(lock);
            KeeperPass();
        });
        passes.fetch_add(1);
        if (stop_event.TimeLock(kPassIntervalMs) == 0) {
            RunGuarded("seed keeper", [this] {
                KVMutexLock guard(lock);
                Save();
            });
            return;
        }
    }
}

void KVSeedsManager::KeeperPass() {
    const bool baseline = record_baseline.load();
    const bool latest = record_latest.load();
    int active = 0;
    int inactive = 0;
    bool changed = false;
    std::vector<SeedEntry> retry;
    // One engine request per pass, however many seeds are started (all entries share the
    // store's one session; another session would get a snapshot of its own).
    KVBTSession* snapshot_of = nullptr;
    auto status_of = [&](const SeedEntry& entry) -> const TaskStatusRecord* {
        if (!entry.bt_session)
            return nullptr;
        if (snapshot_of != entry.bt_session.get()) {
            entry.bt_session->GetAllTaskStatus(snapshot);
            snapshot_of = entry.bt_session.get();
        }
        return snapshot.Find(entry.key);
    };

    for (auto it = seed_list.begin(); it != seed_list.end();) {
        switch (CheckSeed(*it, status_of(*it), latest, baseline)) {
            case CheckResult::kKeep:
                ++(it->bt_session ? active : inactive);
                ++it;
                break;
            case CheckResult::kRelease:
                it = seed_list.erase(it);
                changed = true;
                break;
            case CheckResult::kFailed:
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
    if (active < max) {
        const std::int64_t n = std::min<std::int64_t>(inactive, max - active);
        if (n <= 0) {
            if (changed)
                Save();
            return;
        }
        StartSeeds(static_cast<int>(n));
    } else {
        const std::int64_t excess = active - max;
        if (excess <= 0) {
            if (changed)
                Save();
            return;
        }
        StopSurplus(static_cast<int>(excess));
    }
    Save();
}

KVSeedsManager::CheckResult KVSeedsManager::CheckSeed(SeedEntry& entry,
                                                      const TaskStatusRecord* status,
                                                      bool record_latest_now,
                                                      bool record_baseline_now) {
    if (!entry.bt_session)
        return CheckResult::kKeep;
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

void KVSeedsManager::StartSeeds(int n) {
    for (auto it = seed_list.begin(); it != seed_list.end() && n > 0;) {
        if (it->bt_session) {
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
}

void KVSeedsManager::CollectUploadTotals() {
    record_latest.store(false);
    record_baseline.store(false);
    KVMutexLock guard(lock);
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
