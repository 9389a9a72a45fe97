// Why a task makes no progress, in words, as far as its status record tells.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "TaskStatusRecord.h"

namespace TQ {

// One sentence per reason, most telling first; empty when the task is complete, is receiving
// data, or the record tells nothing. `paused`: the caller found it paused (see below); `key`
// names the task in the hint to resume it.
std::vector<std::string> NoProgressReasons(const TaskStatusRecord& record, bool paused,
                                           const std::string& key);

// The record has no paused flag. A paused task has no connection and no announce ahead, and its
// active time stands still; these say whether to look a second time, and what the two looks show.
bool MayBePaused(const TaskStatusRecord& record);
// The wait between the two looks: long enough for a running task's active time (whole seconds)
// to move on.
inline constexpr std::chrono::milliseconds kPausedCheckGap{1100};
bool ActiveTimeStood(const TaskStatusRecord& before, const TaskStatusRecord& after,
                     std::chrono::milliseconds apart);

}  // namespace TQ
