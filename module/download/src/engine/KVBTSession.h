// The program's one engine session: the engine, the task registry and the engine-event handler.
// Every operation is safe to call from any thread except the engine's own network thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TaskStatusRecord.h"
#include "kvdlservice.pb.h"

namespace TQ {

// Status records of every task at one moment, by task key. Kept by its user from one call to the
// next, so that a periodic reader allocates nothing once the list has grown.
class TaskStatusSnapshot {
public:
    // Null when the task was not in the snapshot.
    const TaskStatusRecord* Find(const std::string& key) const;
    std::size_t size() const { return size_; }

private:
    friend class KVBTSession;
    std::vector<std::pair<std::string, TaskStatusRecord>> records_;  // [0, size_) sorted by key
    std::size_t size_ = 0;
};

class KVBTSession {
public:
    KVBTSession(const std::string& soft_version, int first_port, int last_port);
    ~KVBTSession();
    KVBTSession(const KVBTSession&) = delete;
    KVBTSession& operator=(const KVBTSession&) = delete;

    int ApplySessionSetting(const ORBIVEX_NAMESPACE::KVCommand_SessionSetting& setting);
    int AddTask(std::string& key, ORBIVEX_NAMESPACE::KVTaskParam& param, std::string& error,
                ORBIVEX_NAMESPACE::KVTorrentInfo* info);
    int StopTask(const std::string& key, const ORBIVEX_NAMESPACE::KVTaskCommand_StopOption& option);
    int GetTaskParam(ORBIVEX_NAMESPACE::KVTaskParam& param, const std::string& key);
    int SetTaskOption(const std::string& key,
                      const ORBIVEX_NAMESPACE::KVTaskCommand_TaskOption& option);
    int ResumeTask(const std::string& key);
    int RecheckTask(const std::string& key);
    int AddWebSeeds(const std::string& key, const std::vector<std::string>& urls, int kind,
                    bool allow_duplicate);
    int RemoveWebSeeds(const std::string& key, const std::vector<std::string>& urls);
    int GetTaskStatus(TaskStatusRecord& record, const std::string& key);
    // The clear-task command's deletion of a task's files (ClearTaskFiles). The resume file is
    // deleted through the resume writer, after any write still queued for it, so none brings it
    // back; files named "<name>.part<n>" go only when the task's torrent was split.
    void ClearTask(const ORBIVEX_NAMESPACE::KVTaskParam& task, bool delete_data,
                   bool delete_meta_files);
    // The status record of every task, from one request into the engine rather than one per
    // task. Tasks whose torrent the engine no longer has are left out.
    void GetAllTaskStatus(TaskStatusSnapshot& snapshot);

    // For a watcher of many tasks (the seed keeper), instead of reading them all again and
    // again. `listener` is called, on any thread (the engine's network thread among them),
    // whenever a task's status changed: the engine counted a change (it is asked every few
    // seconds), a tracker answered, an error arose, or the task left the session. It must return
    // at once and call nothing of the session. An empty function ends the calls: once this
    // returns, none runs.
    void SetStatusListener(std::function<void()> listener);
    // What changed since the last call: the latest record of each changed task, and the keys of
    // the tasks that left.
    void TakeStatusChanges(std::map<std::string, TaskStatusRecord>& changed,
                           std::vector<std::string>& gone);

private:
    class TImpl;
    // tests look at the engine state behind a task
    friend struct KVBTSessionProbe;
    std::unique_ptr<TImpl> impl;
};

// Deletes a task's files: the data under save_path (the tree named by the first component of
// name, ".kvz" files and their split parts and, when `split` says the task's single file was
// stored as parts, that name's parts "<name>.part<n>") and, when asked, the resume and torrent
// files; the resume file through `remove_resume` when given. Then removes save_path if it is
// left empty. Never reports errors.
void ClearTaskFiles(bool delete_data, bool delete_meta_files, const std::string& save_path,
                    const std::string& name, bool split, const std::string& resume_path,
                    const std::string& torrent_path,
                    const std::function<void(const std::string&)>& remove_resume = {});

// Checks the "name=value,name=value" engine settings override (RERERIDAZE_ENGINE_SETTINGS):
// false with a message naming the entry when a name is unknown or a value does not fit its type.
bool ValidateEngineSettings(const std::string& text, std::string& error);

}  // namespace TQ
