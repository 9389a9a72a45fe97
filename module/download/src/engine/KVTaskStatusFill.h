// Builds a TaskStatusRecord from the engine's status of a torrent and the task's event fields.
#pragma once

#include <libtorrent/torrent_status.hpp>

#include "KVBTTask.h"
#include "TaskStatusRecord.h"

namespace TQ {

// Overwrites the whole record (reserved bytes zero) from the status and the two limits.
void FillTaskStatusRecord(TaskStatusRecord& record, const lt::torrent_status& status,
                          int download_limit, int upload_limit);

// Copies the task's event fields into a filled record and applies the error rules.
void FillTaskEventFields(TaskStatusRecord& record, const KVBTTask& task);

}  // namespace TQ
