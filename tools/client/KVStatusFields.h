// The task status record as named values, in record order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "TaskStatusRecord.h"

namespace TQ {

// False when `bytes` is not a whole record.
bool DecodeStatusRecord(const std::string& bytes, TaskStatusRecord& record);
// Every field except the reserved ranges; text fields up to their terminator.
nlohmann::ordered_json StatusRecordToJson(const TaskStatusRecord& record);
// The name of a libtorrent torrent state value ("downloading", ...), or "unknown".
const char* TorrentStateName(int state);

}  // namespace TQ
