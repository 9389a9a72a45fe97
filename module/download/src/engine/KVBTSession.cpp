#include "KVBTSession.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include "KVBTSessionImpl.h"
#include "KVEngineSettings.h"
#include "KVProductSettings.h"
#include "KVResumeFile.h"
#include "KVTaskStatusFill.h"
#include "file_split.h"

namespace TQ {

namespace {

using ORBIVEX_NAMESPACE::KVTaskParam;
using ORBIVEX_NAMESPACE::KVTorrentInfo;

constexpr int kOk = ORBIVEX_NAMESPACE::OK;
constexpr int kBadTorrent = ORBIVEX_NAMESPACE::BAD_TORRENT;
constexpr int kTaskExists = ORBIVEX_NAMESPACE::TASK_EXISTS;
constexpr int kAddFailed = ORBIVEX_NAMESPACE::ADD_FAILED;
constexpr int kNoTask = ORBIVEX_NAMESPACE::NO_TASK;

// Web-seed kinds of the engine.
constexpr int kUrlSeed = 0;
constexpr int kExternalSeed = 2;
constexpr int kVipSeed = 3;
constexpr int kSvipSeed = 4;

// What the status record needs beyond the basic status: the engine computes these on request.
const lt::status_flags_t kRecordStatusFlags = lt::torrent_handle::query_distributed_copies |
                                              lt::torrent_handle::query_accurate_download_counters;

std::unique_ptr<lt::session> StartEngine(const std::string& soft_version, int first_port,
                                         int last_port) {
    lt::settings_pack pack = MakeSessionSettings(soft_version, first_port, last_port);
    std::string error;
    if (!ApplyEngineSettingsText(pack, ProductSettings::EngineSettings(), error)) {
        // the daemon validates the override at start-up; reaching this is a programming error
        throw std::invalid_argument(error);
    }
    // session_params installs the default extensions, peer exchange among them
    return std::make_unique<lt::session>(lt::session_params(std::move(pack)));
}

void AddSeeds(const lt::torrent_handle& h,
              const google::protobuf::RepeatedPtrField<std::string>& urls, int kind) {
    for (const std::string& url : urls) {
        h.add_url_seed(url, kind, true);
    }
}

// Drops the torrent's plain web seeds and adds the task's four lists, kinds 0, 2, 3, 4.
void ReplaceWebSeeds(const lt::torrent_handle& h, const KVTaskParam& param) {
    for (const std::string& url : h.url_seeds())
        h.remove_url_seed(url);
    AddSeeds(h, param.web_seeds(), kUrlSeed);
    AddSeeds(h, param.external_web_seeds(), kExternalSeed);
    AddSeeds(h, param.vip_web_seeds(), kVipSeed);
    AddSeeds(h, param.svip_web_seeds(), kSvipSeed);
}

// Where a task added with `name` stores its files: the first file at `name`. The parts of a split
// torrent stand for one file, so there `name` names that file and part i is stored as
// "<name>.part<i>", all beside each other where ClearTaskFiles looks for the parts of `name`.
// Renaming only part 0 would scatter the parts under two names. Web seed requests address the
// torrent's own part names, so the ".kvz.part" request rule holds whatever the name.
std::map<lt::file_index_t, std::string> StoredNames(const lt::torrent_info& ti,
                                                    const std::string& name) {
    std::map<lt::file_index_t, std::string> names;
    if (!ti.file_split()) {
        names[lt::file_index_t(0)] = name;
        return names;
    }
    for (lt::file_index_t i : ti.orig_files().file_range())
        names[i] = name + ".part" + std::to_string(static_cast<int>(i));
    return names;
}

void FillTorrentInfo(KVTorrentInfo& info, const lt::torrent_info& ti, const std::string& key,
                     const std::map<lt::file_index_t, std::string>& renamed) {
    const lt::file_storage& fs = ti.files();
    info.Clear();
    info.set_file_count(fs.num_files());
    info.set_total_size(static_cast<std::uint64_t>(fs.total_size()));
    for (lt::file_index_t i : fs.file_range()) {
        auto name = renamed.find(i);
        info.add_file_paths(name != renamed.end() ? name->second : fs.file_path(i));
        info.add_file_sizes(static_cast<std::uint64_t>(fs.file_size(i)));
    }
    lt::sha1_hash hash = KeyHash(ti.info_hashes());
    info.set_info_hash(hash.data(), hash.size());
    info.set_info_hash_hex(key);
}

// Whether the task's single file was stored as parts: its torrent file says so, or,
// when that is gone, the metadata in its resume file (read after any write queued for it).
bool TaskWasSplit(const KVTaskParam& task, KVResumeWriter& writer) {
    if (!task.split_large_file())
        return false;
    lt::error_code ec;
    if (!task.torrent_path().empty()) {
        const lt::torrent_info ti(task.torrent_path(), ec, 0, true);
        if (ti.is_valid())
            return ti.file_split();
    }
    if (task.resume_path().empty())
        return false;
    writer.WaitFor(task.resume_path());
    lt::add_torrent_params atp;
    if (!ReadResumeFile(task.resume_path(), atp) || !atp.ti || !atp.ti->is_valid())
        return false;
    // the loader's rule: one file of a v1 torrent too large for one part
    const lt::file_storage& files = atp.ti->orig_files();
    return !atp.ti->info_hashes().has_v2() && files.num_files() == 1 &&
           files.file_size(lt::file_index_t(0)) > engine_ext::kSplitPartSize;
}

}  // namespace

KVBTSession::KVBTSession(const std::string& soft_version, int first_port, int last_port)
    : impl(std::make_unique<TImpl>(StartEngine(soft_version, first_port, last_port))) {}

KVBTSession::~KVBTSession() = default;

int KVBTSession::ApplySessionSetting(const ORBIVEX_NAMESPACE::KVCommand_SessionSetting& setting) {
    lt::settings_pack pack;
    // 64-bit fields reach the engine as their low 32 bits
    if (setting.has_download_rate_limit()) {
        pack.set_int(lt::settings_pack::download_rate_limit,
                     static_cast<int>(setting.download_rate_limit()));
    }
    if (setting.has_upload_rate_limit()) {
        pack.set_int(lt::settings_pack::upload_rate_limit,
                     static_cast<int>(setting.upload_rate_limit()));
    }
    if (setting.has_uid())
        pack.set_int(lt::settings_pack::uid, static_cast<int>(setting.uid()));
    if (setting.has_vip()) {
        pack.set_int(lt::settings_pack::is_vip, static_cast<int>(setting.vip()));
    }
    impl->engine_session->apply_settings(std::move(pack));
    return kOk;
}

int KVBTSession::AddTask(std::string& key, KVTaskParam& param, std::string& error,
                         KVTorrentInfo* info) {
    lt::error_code ec;
    auto ti =
        std::make_shared<lt::torrent_info>(param.torrent_path(), ec, 0, param.split_large_file());
    if (!ti->is_valid()) {
        if (ec)
            error = ec.message();
        return kBadTorrent;
    }
    std::string new_key = HexKey(KeyHash(ti->info_hashes()));
    // The task's trackers replace the file's once the torrent is in; without this the engine
    // would announce to the file's trackers in between.
    ti->clear_trackers();

    if (std::shared_ptr<KVBTTask> existing = impl->Find(new_key)) {
        // A stale task (its torrent gone from the engine) is replaced, never refreshed: a
        // refresh would answer "exists" for a torrent that no longer runs.
        if (existing->param.save_path() == param.save_path() && existing->handle.is_valid()) {
            try {
                ReplaceWebSeeds(existing->handle, param);
                impl->SetTaskTrackers(param, existing->handle);
            } catch (const lt::system_error&) {
                // dropped by the engine meanwhile; nothing left to refresh
            }
            if (info != nullptr)
                FillTorrentInfo(*info, *ti, new_key, {});
            key = new_key;
            return kTaskExists;
        }
        ORBIVEX_NAMESPACE::KVTaskCommand_StopOption replace;
        replace.set_delete_meta_files(true);
        replace.set_delete_data(true);
        replace.set_immediate(true);
        StopTask(new_key, replace);
    }

    lt::add_torrent_params atp;
    if (param.has_resume_path() && !param.resume_path().empty()) {
        // a write still queued for this file is what a reader must see
        impl->resume_writer->WaitFor(param.resume_path());
        std::error_code exists_ec;
        if (std::filesystem::exists(std::filesystem::u8path(param.resume_path()), exists_ec) &&
            ReadResumeFile(param.resume_path(), atp) && atp.info_hashes.has_v1() &&
            !(atp.info_hashes == ti->info_hashes())) {
            // resume data of another torrent would claim pieces this one does not have
            atp = lt::add_torrent_params();
        }
    }
    atp.ti = ti;
    atp.info_hashes = ti->info_hashes();
    if (param.has_name()) {
        atp.renamed_files = StoredNames(*ti, param.name());
    } else {
        // a split torrent's name is that of its one unsplit file, which its parts are named after
        const lt::file_storage& layout = ti->orig_files();
        param.set_name(ti->file_split() ? layout.name() : layout.file_path(lt::file_index_t(0)));
    }
    const std::map<lt::file_index_t, std::string> renamed = atp.renamed_files;
    atp.save_path = param.save_path();
    atp.storage_mode = lt::storage_mode_sparse;
    // The parameters' flags replace whatever the resume data held. Not auto-managed, so the
    // engine's queue never pauses a task behind the program's back.
    atp.flags = lt::torrent_flags::update_subscribe | lt::torrent_flags::apply_ip_filter |
                lt::torrent_flags::duplicate_is_error;
    if (!param.start())
        atp.flags |= lt::torrent_flags::paused;
    if (param.seed())
        atp.flags |= lt::torrent_flags::seed_mode;

    auto task = std::make_shared<KVBTTask>();
    task->key = new_key;
    task->param = param;
    // what its resume file holds, so teardown saves it only once it has moved on
    task->saved_seeding_time = atp.seeding_time;
    TImpl::PendingAdd pending(*impl, task);
    atp.userdata = pending.Userdata();
    lt::torrent_handle handle = impl->engine_session->add_torrent(std::move(atp), ec);
    if (ec) {
        error = ec.message();
        return kAddFailed;
    }
    try {
        ReplaceWebSeeds(handle, param);
        impl->SetTaskTrackers(param, handle);
    } catch (const lt::system_error&) {
        // removed again already; the record below turns stale
    }
    if (info != nullptr) {
        FillTorrentInfo(*info, *ti, new_key, renamed);
    }

    pending.Finish(handle);
    key = new_key;
    return kOk;
}

int KVBTSession::StopTask(const std::string& key,
                          const ORBIVEX_NAMESPACE::KVTaskCommand_StopOption& option) {
    std::shared_ptr<KVBTTask> task = impl->Find(key);
    if (!task)
        return kNoTask;
    const bool has_resume = task->param.has_resume_path();
    const bool graceful =
        has_resume && !option.delete_meta_files() && !option.delete_data() && !option.immediate();
    {
        KVMutexLock guard(impl->lock);
        task->stop_requested = 1;
        if (!task->handle.is_valid())
            return kOk;  // stale: the record stays until the key is added again
        // Out of tasks before any request: the engine may report on the torrent before the
        // requests return, and no resume save may follow the deletion of the resume file.
        for (auto it = impl->tasks.begin(); it != impl->tasks.end(); ++it) {
            if (it->second == task) {
                impl->stopping[it->first] = task;
                impl->tasks.erase(it);
                impl->NoteGone(key);
                break;
            }
        }
        if (graceful) {
            task->stop_option = option;
            task->awaiting_resume = true;
        }
    }
    try {
        task->handle.pause();
        if (graceful) {
            task->handle.save_resume_data(lt::torrent_handle::flush_disk_cache |
                                          lt::torrent_handle::save_info_dict);
            return kOk;
        }
        impl->engine_session->remove_torrent(
            task->handle, option.delete_data() ? lt::session::delete_files : lt::remove_flags_t{});
    } catch (const lt::system_error&) {
        // the engine dropped the torrent meanwhile; nothing is left to stop
    }
    if (option.delete_meta_files() && has_resume) {
        // after any write still queued for it, so none brings the file back
        impl->resume_writer->Remove(task->param.resume_path());
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(task->param.torrent_path()), ec);
    }
    return kOk;
}

int KVBTSession::GetTaskParam(KVTaskParam& param, const std::string& key) {
    return impl->WithTask(key, [&](KVBTTask& task) { param = task.param; });
}

int KVBTSession::SetTaskOption(const std::string& key,
                               const ORBIVEX_NAMESPACE::KVTaskCommand_TaskOption& option) {
    return impl->WithTask(key, [&](KVBTTask& task) {
        if (option.has_download_limit())
            task.handle.set_download_limit(option.download_limit());
        if (option.has_upload_limit())
            task.handle.set_upload_limit(option.upload_limit());
    });
}

int KVBTSession::ResumeTask(const std::string& key) {
    return impl->WithTask(key, [](KVBTTask& task) { task.handle.resume(); });
}

int KVBTSession::RecheckTask(const std::string& key) {
    return impl->WithTask(key, [](KVBTTask& task) { task.handle.force_recheck(); });
}

int KVBTSession::AddWebSeeds(const std::string& key, const std::vector<std::string>& urls, int kind,
                             bool allow_duplicate) {
    if (kind != kExternalSeed && kind != kVipSeed && kind != kSvipSeed)
        kind = kUrlSeed;
    return impl->WithTask(key, [&](KVBTTask& task) {
        for (const std::string& url : urls)
            task.handle.add_url_seed(url, kind, allow_duplicate);
    });
}

int KVBTSession::RemoveWebSeeds(const std::string& key, const std::vector<std::string>& urls) {
    return impl->WithTask(key, [&](KVBTTask& task) {
        for (const std::string& url : urls)
            task.handle.remove_url_seed(url);
    });
}

int KVBTSession::GetTaskStatus(TaskStatusRecord& record, const std::string& key) {
    std::shared_ptr<KVBTTask> task = impl->Find(key);
    if (!task)
        return kNoTask;
    lt::torrent_status st;
    try {
        // the limits come with the status: one request into the engine
        st = task->handle.status(kRecordStatusFlags);
    } catch (const lt::system_error&) {
        // the engine no longer has the torrent (a stale task)
        return kNoTask;
    }
    TaskStatusRecord filled;
    bool save = false;
    {
        KVMutexLock guard(impl->lock);
        save = FillTaskRecord(filled, st, *task, std::chrono::steady_clock::now());
    }
    record = filled;
    if (save)
        TImpl::RequestPollSave(*task);
    return kOk;
}

void KVBTSession::GetAllTaskStatus(TaskStatusSnapshot& snapshot) {
    std::vector<lt::torrent_status> all = impl->engine_session->get_torrent_status(
        [](const lt::torrent_status&) { return true; }, kRecordStatusFlags);
    std::unordered_map<lt::torrent_handle, const lt::torrent_status*> by_handle;
    by_handle.reserve(all.size());
    for (const lt::torrent_status& st : all)
        by_handle.emplace(st.handle, &st);

    std::vector<std::shared_ptr<KVBTTask>> to_save;
    const auto now = std::chrono::steady_clock::now();
    snapshot.size_ = 0;
    {
        KVMutexLock guard(impl->lock);
        // tasks is ordered by key, so the snapshot comes out sorted
        for (const auto& [key, task] : impl->tasks) {
            auto it = by_handle.find(task->handle);
            if (it == by_handle.end())
                continue;
            if (snapshot.size_ == snapshot.records_.size())
                snapshot.records_.emplace_back();
            auto& slot = snapshot.records_[snapshot.size_++];
            slot.first = key;
            if (FillTaskRecord(slot.second, *it->second, *task, now))
                to_save.push_back(task);
        }
    }
    for (const auto& task : to_save)
        TImpl::RequestPollSave(*task);
}

void KVBTSession::SetStatusListener(std::function<void()> listener) {
    impl->SetStatusListener(std::move(listener));
}

void KVBTSession::TakeStatusChanges(std::map<std::string, TaskStatusRecord>& changed,
                                    std::vector<std::string>& gone) {
    impl->TakeStatusChanges(changed, gone);
}

void KVBTSession::ClearTask(const KVTaskParam& task, bool delete_data, bool delete_meta_files) {
    const bool split = delete_data && TaskWasSplit(task, *impl->resume_writer);
    ClearTaskFiles(delete_data, delete_meta_files, task.save_path(), task.name(), split,
                   task.resume_path(), task.torrent_path(),
                   [this](const std::string& path) { impl->resume_writer->Remove(path); });
}

const TaskStatusRecord* TaskStatusSnapshot::Find(const std::string& key) const {
    const auto end = records_.begin() + static_cast<std::ptrdiff_t>(size_);
    auto it =
        std::lower_bound(records_.begin(), end, key,
                         [](const auto& entry, const std::string& k) { return entry.first < k; });
    return it != end && it->first == key ? &it->second : nullptr;
}

}  // namespace TQ
