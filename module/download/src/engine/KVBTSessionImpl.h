// Private state of KVBTSession: the engine, the task maps, their lock and the event handler.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <libtorrent/alert.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/info_hash.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include "KVBTSession.h"
#include "KVBTTask.h"
#include "KVMutex.h"
#include "KVResumeWriter.h"
#include "KVThread.h"
#include "TaskStatusRecord.h"

namespace TQ {

using TaskMap = std::map<std::string, std::shared_ptr<KVBTTask>>;

// Task key: the info-hash in lowercase hexadecimal.
std::string HexKey(const lt::sha1_hash& hash);

// The hash a task key is made of: the SHA-1 info-hash whenever the torrent has one (hybrid
// torrents included, so keys match what v1 tools show); a v2-only torrent has only its SHA-256
// hash, truncated to 20 bytes.
lt::sha1_hash KeyHash(const lt::info_hash_t& hashes);

class KVBTSession::TImpl {
public:
    explicit TImpl(std::unique_ptr<lt::session> session);
    ~TImpl();
    TImpl(const TImpl&) = delete;
    TImpl& operator=(const TImpl&) = delete;

    // Runs on the engine's network thread as each alert is posted. The engine may post further
    // alerts from inside the requests made here, re-entering on the same thread: lock is
    // re-entrant for that reason.
    void OnAlert(const lt::alert* alert);
    // Runs on the network thread once a second: now and then asks the engine for the tasks
    // whose status changed, while someone listens for them.
    void OnTick();

    // See KVBTSession::SetStatusListener and TakeStatusChanges.
    void SetStatusListener(std::function<void()> listener);
    void TakeStatusChanges(std::map<std::string, TaskStatusRecord>& changed,
                           std::vector<std::string>& gone);
    // Reports that key left tasks; the caller holds lock.
    void NoteGone(const std::string& key);
    // Asks for the task's resume data as a status poll does, never waiting for it.
    static void RequestPollSave(const KVBTTask& task);

    // Gives the torrent the built-in trackers (tiers 0 and 1) and the task's own (tier 3).
    void SetTaskTrackers(const ORBIVEX_NAMESPACE::KVTaskParam& param,
                         const lt::torrent_handle& handle);

    // The record of key in tasks, or null; takes and releases lock.
    std::shared_ptr<KVBTTask> Find(const std::string& key);

    // Runs fn(task) outside the lock for a task in tasks: 0, or 3004 when there is none. An
    // engine call on a torrent the engine has dropped meanwhile does nothing.
    template <class Fn>
    int WithTask(const std::string& key, Fn&& fn) {
        std::shared_ptr<KVBTTask> task = Find(key);
        if (!task)
            return ORBIVEX_NAMESPACE::NO_TASK;
        try {
            fn(*task);
        } catch (const lt::system_error&) {
        }
        return ORBIVEX_NAMESPACE::OK;
    }

    // Registers a record in adding for the length of one add_torrent call; the torrent carries
    // the registration's number as its userdata, so the engine's reports on it before the call
    // returns (its seed check, for one) reach this record and no other add's.
    class PendingAdd {
    public:
        PendingAdd(TImpl& impl, std::shared_ptr<KVBTTask> task);
        ~PendingAdd();
        PendingAdd(const PendingAdd&) = delete;
        PendingAdd& operator=(const PendingAdd&) = delete;

        lt::client_data_t Userdata() const;
        // Gives the record its handle and moves it from adding into tasks, in one step.
        void Finish(const lt::torrent_handle& handle);

    private:
        TImpl& impl_;
        std::shared_ptr<KVBTTask> task_;
        std::uint64_t id_;
        bool finished_ = false;
    };

    std::unique_ptr<lt::session> engine_session;
    TaskMap tasks;
    TaskMap stopping;
    KVMutex lock;
    // Records of torrents being added, by the number of their add (see PendingAdd).
    std::map<std::uint64_t, std::shared_ptr<KVBTTask>> adding;
    // Resume files are written here, never on the network thread or under lock. Every path
    // that reads or deletes a resume file goes through it too, to keep the order of events.
    std::unique_ptr<KVResumeWriter> resume_writer;

private:
    // The engine as the event handler reaches it: a handle stays valid (it throws instead of
    // dereferencing) while the engine posts its last events from inside its own destructor.
    lt::session_handle engine_handle_;
    // Set under lock when teardown starts: events from then on are dropped, so a graceful stop
    // still waiting for its resume data ends with the engine, unsaved.
    bool closing_ = false;
    std::uint64_t next_add_id_ = 1;

    // Teardown, before events are dropped: asks for the resume data of every task whose seeding
    // time has moved past what its resume file holds, and waits (boundedly) until each has been
    // queued for writing. A restart then loses none of a seed's seeding time, which the keeper's
    // release rules read (see kIdleSaveInterval).
    void SaveMovedSeedingTimes();
    void DispatchAlert(const lt::alert* alert, const lt::torrent_handle& handle);
    void HandleTaskAlert(const lt::alert* alert, KVBTTask& task, bool finishing);
    // Queues the task's resume file; a finishing task's torrent leaves the engine once the file
    // is on disk. False when nothing was queued.
    bool WriteResumeFile(KVBTTask& task, const lt::add_torrent_params& params, bool finishing);
    // A resume-data event (or its failure) of a task that teardown waits for.
    void ExitSaveAnswered(KVBTTask& task);
    void RemoveTorrent(const lt::torrent_handle& handle);
    void DrainAlerts();
    void HandleStatusUpdates(const std::vector<lt::torrent_status>& statuses);
    // Keeps the task's changed status for the listener and tells it; the caller holds lock.
    // True when the status says its resume data is due, as a poll's would.
    bool NoteChanged(KVBTTask& task, const lt::torrent_status& st);

    // What the listener has not taken yet, under lock. A task's latest change replaces the
    // one before.
    std::function<void()> status_listener_;
    std::atomic<bool> has_status_listener_{false};
    std::map<std::string, TaskStatusRecord> changed_status_;
    std::set<std::string> gone_tasks_;
    // Network thread only.
    std::chrono::steady_clock::time_point next_status_update_{};

    // Saves of SaveMovedSeedingTimes not yet answered by the engine; the event handler counts
    // them down under lock, then exit_saves_mutex_.
    std::mutex exit_saves_mutex_;
    std::condition_variable exit_saves_cv_;
    int exit_saves_pending_ = 0;

    // The alert queue is never read otherwise; once full the engine drops alerts before
    // plugins see them, so this thread keeps it empty.
    std::mutex drain_mutex_;
    std::condition_variable drain_cv_;
    bool drain_pending_ = false;
    bool drain_stop_ = false;
    std::unique_ptr<KVThread> drain_thread_;
};

}  // namespace TQ
