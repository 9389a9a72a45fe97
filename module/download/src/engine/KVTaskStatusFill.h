// Builds a TaskStatusRecord from the engine's status of a torrent and the task's event fields.
#pragma once

#include <chrono>

#include <libtorrent/torrent_status.hpp>

#include "KVBTTask.h"
#include "TaskStatusRecord.h"

namespace TQ {

// Overwrites the whole record (reserved bytes zero) from the status and the two limits.
void FillTaskStatusRecord(TaskStatusRecord& record, const lt::torrent_status& status,
                          int download_limit, int upload_limit);

// Copies the task's event fields into a filled record and applies the error rules.
void FillTaskEventFields(TaskStatusRecord& record, const KVBTTask& task);

// Whether a status poll at `now` should ask the engine for the task's resume data; when it
// should, the task remembers this save. The engine marks every active torrent dirty on each
// tick (its time counters moved), so polls save at most every 30 s, and a torrent that has
// transferred nothing and kept its state and pieces since the last save only every 10 minutes,
// unless its seeding time has crossed one of the seed keeper's thresholds since then.
bool PollSaveDue(KVBTTask& task, const lt::torrent_status& status,
                 std::chrono::steady_clock::time_point now);

// The record of a task as a status poll at `now` sees it: the engine's status, the task's event
// fields, and whether the poll should ask for resume data now (PollSaveDue). The caller holds
// the task-map lock.
bool FillTaskRecord(TaskStatusRecord& record, const lt::torrent_status& status, KVBTTask& task,
                    std::chrono::steady_clock::time_point now);

}  // namespace TQ
