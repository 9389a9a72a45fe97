#include "KVBTSessionImpl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <vector>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/torrent_status.hpp>

#include "KVMemDumper.h"
#include "KVProductSettings.h"
#include "KVResumeFile.h"
#include "KVTaskStatusFill.h"
#include "KVThreadGuard.h"

namespace TQ {

namespace {

constexpr int kBuiltInTrackerPort = 2710;
constexpr char kBuiltInTrackerPath[] = "/annouce";
constexpr int kPrimaryTier = 0;
constexpr int kSecondaryTier = 1;
constexpr int kTaskTrackerTier = 3;

// How often the engine is asked for the tasks whose status changed. Policy thresholds are hours
// and ratios; every ask costs the alert thread a wake-up even when nothing changed.
constexpr std::chrono::seconds kStatusUpdateInterval(5);

// Hands every alert to OnAlert at the moment it is posted, and the engine's one-second tick to
// OnTick, on the network thread, which is awake then anyway.
class AlertPlugin final : public lt::plugin {
public:
    AlertPlugin(std::function<void(const lt::alert*)> handler, std::function<void()> tick)
        : handler_(std::move(handler)), tick_(std::move(tick)) {}
    lt::feature_flags_t implemented_features() override { return alert_feature | tick_feature; }
    void on_alert(lt::alert const* a) override {
        // the engine's network thread runs the program's code from here on
        KVMemDumper::PrepareThread();
        handler_(a);
    }
    void on_tick() override { tick_(); }

private:
    std::function<void(const lt::alert*)> handler_;
    std::function<void()> tick_;
};

// The record of the torrent behind h: looked up by its key, then checked to be the same torrent
// (a stopping record and a new one may share a key). Runs on the network thread, where asking
// the handle for its info-hash is a direct call.
std::shared_ptr<KVBTTask> FindByHandle(const TaskMap& map, const lt::torrent_handle& h,
                                       const std::string& key) {
    auto it = map.find(key);
    return it != map.end() && it->second->handle == h ? it->second : nullptr;
}

// HTTP failures arrive as an error in the HTTP category whose value is the status code.
int HttpStatus(const lt::error_code& ec) {
    return ec.category() == lt::http_category() ? ec.value() : -1;
}

// The number of a pending add travels in a torrent's userdata as an opaque pointer value; the
// engine never dereferences userdata.
struct AddNumber;

lt::client_data_t AddUserdata(std::uint64_t id) {
    return lt::client_data_t(reinterpret_cast<AddNumber*>(static_cast<std::uintptr_t>(id)));
}

std::uint64_t AddIdOf(const lt::torrent_handle& h) {
    return static_cast<std::uint64_t>(
        reinterpret_cast<std::uintptr_t>(h.userdata().get<AddNumber>()));
}

std::uint8_t ErrorKind(const lt::error_code& ec) {
    if (ec.category() == boost::system::system_category() ||
        ec.category() == boost::system::generic_category()) {
        return 1;
    }
    if (ec.category() == lt::libtorrent_category())
        return 2;
    return 0;
}

}  // namespace

std::string HexKey(const lt::sha1_hash& hash) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(hash.size() * 2);
    for (char c : hash) {
        auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xf]);
    }
    return out;
}

lt::sha1_hash KeyHash(const lt::info_hash_t& hashes) {
    return hashes.has_v1() ? hashes.v1 : hashes.get_best();
}

KVBTSession::TImpl::PendingAdd::PendingAdd(TImpl& impl, std::shared_ptr<KVBTTask> task)
    : impl_(impl), task_(std::move(task)) {
    KVMutexLock guard(impl_.lock);
    id_ = impl_.next_add_id_++;
    impl_.adding[id_] = task_;
}

KVBTSession::TImpl::PendingAdd::~PendingAdd() {
    if (finished_)
        return;
    KVMutexLock guard(impl_.lock);
    impl_.adding.erase(id_);
}

lt::client_data_t KVBTSession::TImpl::PendingAdd::Userdata() const {
    return AddUserdata(id_);
}

void KVBTSession::TImpl::PendingAdd::Finish(const lt::torrent_handle& handle) {
    KVMutexLock guard(impl_.lock);
    task_->handle = handle;
    impl_.adding.erase(id_);
    impl_.tasks[task_->key] = task_;
    finished_ = true;
}

KVBTSession::TImpl::TImpl(std::unique_ptr<lt::session> session)
    : engine_session(std::move(session)),
      resume_writer(std::make_unique<KVResumeWriter>()),
      engine_handle_(*engine_session) {
    drain_thread_ = std::make_unique<KVThread>([this] { DrainAlerts(); }, "rrz-alerts");
    drain_thread_->Start();
    engine_session->set_alert_notify([this] {
        std::lock_guard<std::mutex> g(drain_mutex_);
        drain_pending_ = true;
        drain_cv_.notify_one();
    });
    engine_session->add_extension(std::make_shared<AlertPlugin>(
        [this](const lt::alert* a) { OnAlert(a); }, [this] { OnTick(); }));
}

KVBTSession::TImpl::~TImpl() {
    RunGuarded("saving seeding times", [this] { SaveMovedSeedingTimes(); });
    {
        // waits for an event being handled; the engine may still post more while it ends
        KVMutexLock guard(lock);
        closing_ = true;
    }
    engine_session->set_alert_notify({});
    {
        std::lock_guard<std::mutex> g(drain_mutex_);
        drain_stop_ = true;
        drain_cv_.notify_one();
    }
    drain_thread_->TimeJoin(KVThread::kInfinite);
    // Every queued resume file reaches the disk, and graceful stops waiting on one finish,
    // while the engine is still there.
    resume_writer.reset();
    // Then the engine: its threads stop, and nothing more is saved or stopped one by one.
    engine_session.reset();
}

void KVBTSession::TImpl::SaveMovedSeedingTimes() {
    // Long enough for the engine's answers (no disk flush is asked for), short enough that an
    // engine that does not answer cannot hold the exit.
    constexpr auto kExitSaveWait = std::chrono::seconds(5);
    std::vector<std::shared_ptr<KVBTTask>> candidates;
    {
        KVMutexLock guard(lock);
        for (const auto& [key, task] : tasks) {
            if (task->handle.is_valid() && task->param.has_resume_path() &&
                !task->param.resume_path().empty()) {
                candidates.push_back(task);
            }
        }
    }
    if (candidates.empty())
        return;
    std::unordered_map<lt::torrent_handle, std::int64_t> seeding;
    for (const lt::torrent_status& st :
         engine_session->get_torrent_status([](const lt::torrent_status&) { return true; }, {})) {
        seeding[st.handle] = st.seeding_duration.count();
    }
    for (const auto& task : candidates) {
        auto it = seeding.find(task->handle);
        {
            KVMutexLock guard(lock);
            if (it == seeding.end() || it->second <= task->saved_seeding_time ||
                task->exit_save_pending) {
                continue;
            }
            task->exit_save_pending = true;
            std::lock_guard<std::mutex> g(exit_saves_mutex_);
            ++exit_saves_pending_;
        }
        try {
            task->handle.save_resume_data(lt::torrent_handle::save_info_dict);
        } catch (const lt::system_error&) {
            KVMutexLock guard(lock);
            ExitSaveAnswered(*task);
        }
    }
    std::unique_lock<std::mutex> g(exit_saves_mutex_);
    exit_saves_cv_.wait_for(g, kExitSaveWait, [this] { return exit_saves_pending_ == 0; });
}

void KVBTSession::TImpl::ExitSaveAnswered(KVBTTask& task) {
    if (!task.exit_save_pending)
        return;
    task.exit_save_pending = false;
    std::lock_guard<std::mutex> g(exit_saves_mutex_);
    if (--exit_saves_pending_ == 0)
        exit_saves_cv_.notify_all();
}

void KVBTSession::TImpl::DrainAlerts() {
    std::unique_lock<std::mutex> lk(drain_mutex_);
    while (!drain_stop_) {
        // The engine calls the notify function whenever the queue stops being empty, so
        // nothing is left behind between wake-ups and no timer is needed.
        drain_cv_.wait(lk, [this] { return drain_stop_ || drain_pending_; });
        if (drain_stop_)
            break;
        drain_pending_ = false;
        lk.unlock();
        RunGuarded("alert drain", [this] {
            std::vector<lt::alert*> discarded;
            engine_session->pop_alerts(&discarded);
        });
        lk.lock();
    }
}

std::shared_ptr<KVBTTask> KVBTSession::TImpl::Find(const std::string& key) {
    KVMutexLock guard(lock);
    auto it = tasks.find(key);
    return it == tasks.end() ? nullptr : it->second;
}

void KVBTSession::TImpl::SetTaskTrackers(const ORBIVEX_NAMESPACE::KVTaskParam& param,
                                         const lt::torrent_handle& handle) {
    std::vector<lt::announce_entry> list;
    auto add = [&list](const std::string& url, int tier) {
        lt::announce_entry e(url);
        e.tier = static_cast<std::uint8_t>(tier);
        e.source = lt::announce_entry::source_client;
        list.push_back(std::move(e));
    };
    std::vector<std::string> hosts = ProductSettings::TrackerHosts();
    for (std::size_t i = 0; i < hosts.size() && i < 4; ++i) {
        if (hosts[i].empty())
            continue;
        add("http://" + hosts[i] + ":" + std::to_string(kBuiltInTrackerPort) + kBuiltInTrackerPath,
            i == 0 ? kPrimaryTier : kSecondaryTier);
    }
    for (const std::string& url : param.trackers())
        add(url, kTaskTrackerTier);
    handle.replace_trackers(list);
}

void KVBTSession::TImpl::OnTick() {
    // no locking: the listener only changes from null to set while the engine runs, and a
    // stale read costs one ask too many or too few
    if (!has_status_listener_.load(std::memory_order_relaxed))
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_status_update_)
        return;
    next_status_update_ = now + kStatusUpdateInterval;
    try {
        // runs at once on this thread; what changed comes back as a state update alert
        engine_handle_.post_torrent_updates({});
    } catch (const lt::system_error&) {
    }
}

void KVBTSession::TImpl::SetStatusListener(std::function<void()> listener) {
    KVMutexLock guard(lock);
    status_listener_ = std::move(listener);
    has_status_listener_.store(static_cast<bool>(status_listener_));
    if (!status_listener_) {
        changed_status_.clear();
        gone_tasks_.clear();
    }
}

void KVBTSession::TImpl::TakeStatusChanges(std::map<std::string, TaskStatusRecord>& changed,
                                           std::vector<std::string>& gone) {
    changed.clear();
    gone.clear();
    KVMutexLock guard(lock);
    changed.swap(changed_status_);
    for (const std::string& key : gone_tasks_) {
        // added again meanwhile: that task's own changes come as it makes them
        if (tasks.find(key) == tasks.end())
            gone.push_back(key);
    }
    gone_tasks_.clear();
}

bool KVBTSession::TImpl::NoteChanged(KVBTTask& task, const lt::torrent_status& st) {
    if (!status_listener_)
        return false;
    const bool save =
        FillTaskRecord(changed_status_[task.key], st, task, std::chrono::steady_clock::now());
    status_listener_();
    return save;
}

void KVBTSession::TImpl::NoteGone(const std::string& key) {
    if (!status_listener_)
        return;
    changed_status_.erase(key);
    gone_tasks_.insert(key);
    status_listener_();
}

void KVBTSession::TImpl::HandleStatusUpdates(const std::vector<lt::torrent_status>& statuses) {
    std::vector<std::shared_ptr<KVBTTask>> to_save;
    {
        KVMutexLock guard(lock);
        if (closing_)
            return;
        for (const lt::torrent_status& st : statuses) {
            std::shared_ptr<KVBTTask> task =
                FindByHandle(tasks, st.handle, HexKey(KeyHash(st.info_hashes)));
            if (task && NoteChanged(*task, st))
                to_save.push_back(task);
        }
    }
    for (const auto& task : to_save)
        RequestPollSave(*task);
}

void KVBTSession::TImpl::RequestPollSave(const KVBTTask& task) {
    try {
        task.handle.save_resume_data(lt::torrent_handle::save_info_dict);
    } catch (const lt::system_error&) {
    }
}

void KVBTSession::TImpl::OnAlert(const lt::alert* alert) {
    if (const auto* updates = lt::alert_cast<lt::state_update_alert>(alert)) {
        try {
            HandleStatusUpdates(updates->status);
        } catch (const std::exception&) {
        }
        return;
    }
    auto* ta = dynamic_cast<const lt::torrent_alert*>(alert);
    if (ta == nullptr || !ta->handle.is_valid())
        return;
    // nothing may escape into the engine's network thread
    try {
        KVMutexLock guard(lock);
        if (closing_)
            return;
        DispatchAlert(alert, ta->handle);
    } catch (const std::exception&) {
    }
}

void KVBTSession::TImpl::DispatchAlert(const lt::alert* alert, const lt::torrent_handle& handle) {
    bool finishing = false;
    const std::string key = HexKey(KeyHash(handle.info_hashes()));
    std::shared_ptr<KVBTTask> task = FindByHandle(tasks, handle, key);
    // A graceful stop ends at its torrent's next resume-data event; a failed save ends it too,
    // or the paused torrent would stay in the engine for good.
    if (!task && (alert->type() == lt::save_resume_data_alert::alert_type ||
                  alert->type() == lt::save_resume_data_failed_alert::alert_type)) {
        auto it = stopping.find(key);
        if (it != stopping.end() && it->second->awaiting_resume && it->second->handle == handle) {
            task = it->second;
            stopping.erase(it);
            finishing = true;
        }
    }
    // A torrent being added is not yet in tasks: its add's number finds its record, and a
    // dying torrent of the same info-hash (or another add of it) never matches.
    if (!task && !adding.empty()) {
        auto it = adding.find(AddIdOf(handle));
        if (it != adding.end()) {
            it->second->handle = handle;
            task = it->second;
        }
    }
    if (!task)
        return;
    HandleTaskAlert(alert, *task, finishing);
}

void KVBTSession::TImpl::HandleTaskAlert(const lt::alert* alert, KVBTTask& task, bool finishing) {
    // Set by the events that move what a status shows without the engine counting it as a
    // state update: a tracker's seed policy, errors of the program's own.
    bool status_moved = false;
    switch (alert->type()) {
        case lt::torrent_removed_alert::alert_type: {
            auto it = tasks.find(task.key);
            if (it != tasks.end() && it->second.get() == &task) {
                tasks.erase(it);
                NoteGone(task.key);
            }
            break;
        }
        case lt::state_changed_alert::alert_type:
        case lt::torrent_finished_alert::alert_type:
            task.handle.save_resume_data(lt::torrent_handle::flush_disk_cache |
                                         lt::torrent_handle::save_info_dict);
            break;
        case lt::tracker_error_alert::alert_type: {
            auto* a = static_cast<const lt::tracker_error_alert*>(alert);
            if (task.tracker_failed) {
                task.tracker_events += 1;
                break;
            }
            task.tracker_failed = 1;
            std::string message = a->failure_reason();
            if (message.empty())
                message = a->error.message();
            char text[400] = {};
            std::snprintf(text, sizeof text - 1, "win:%d http:%d %s", a->error.value(),
                          HttpStatus(a->error), message.c_str());
            task.tracker_error_text = text;
            task.tracker_error_url = a->tracker_url();
            break;
        }
        case lt::tracker_reply_alert::alert_type: {
            auto* a = static_cast<const lt::tracker_reply_alert*>(alert);
            task.max_tracker_peers =
                std::max(task.max_tracker_peers, static_cast<std::uint32_t>(a->num_peers));
            if (task.tracker_failed) {
                task.tracker_events += 1;
                task.tracker_replied = 1;
                task.tracker_reply_url = a->tracker_url();
            }
            status_moved = true;
            break;
        }
        case lt::save_resume_data_alert::alert_type:
            // a graceful stop ends once its file is on disk
            if (!WriteResumeFile(task,
                                 static_cast<const lt::save_resume_data_alert*>(alert)->params,
                                 finishing) &&
                finishing) {
                RemoveTorrent(task.handle);
            }
            ExitSaveAnswered(task);
            break;
        case lt::save_resume_data_failed_alert::alert_type:
            if (finishing)
                RemoveTorrent(task.handle);
            ExitSaveAnswered(task);
            break;
        case lt::torrent_checked_alert::alert_type:
            if (task.param.seed() &&
                !static_cast<const lt::torrent_checked_alert*>(alert)->seed_files_valid) {
                task.error_kind = 3;
                task.error_code = 0;
                status_moved = true;
            }
            break;
        case lt::fastresume_rejected_alert::alert_type:
            if (task.param.seed()) {
                task.error_kind = 3;
                task.error_code = 0;
                status_moved = true;
            }
            break;
        case lt::torrent_error_alert::alert_type: {
            auto* a = static_cast<const lt::torrent_error_alert*>(alert);
            task.error_code = a->error.value();
            task.error_kind = ErrorKind(a->error);
            status_moved = true;
            break;
        }
        default:
            break;
    }
    if (status_moved && status_listener_ && FindByHandle(tasks, task.handle, task.key)) {
        try {
            // a direct call here on the network thread
            if (NoteChanged(task, task.handle.status({})))
                RequestPollSave(task);
        } catch (const lt::system_error&) {
            // the torrent is on its way out; its removal is reported on its own
        }
    }
}

bool KVBTSession::TImpl::WriteResumeFile(KVBTTask& task, const lt::add_torrent_params& params,
                                         bool finishing) {
    if (!task.param.has_resume_path() || task.param.resume_path().empty())
        return false;
    task.saved_seeding_time = params.seeding_time;
    std::string task_param;
    if (!task.param.SerializeToString(&task_param))
        task_param.clear();
    std::function<void()> then;
    if (finishing)
        then = [this, handle = task.handle] { RemoveTorrent(handle); };
    // Queued under lock, so a deletion that StopTask makes after taking the task out of the maps
    // comes after it.
    resume_writer->Write(task.param.resume_path(), EncodeResumeData(params, task_param),
                         std::move(then));
    return true;
}

void KVBTSession::TImpl::RemoveTorrent(const lt::torrent_handle& handle) {
    try {
        engine_handle_.remove_torrent(handle);
    } catch (const lt::system_error&) {
        // gone already, or the engine is ending
    }
}

}  // namespace TQ
