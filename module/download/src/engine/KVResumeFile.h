// The task's resume-data file: the engine's bencoded resume dictionary plus "task_param", the
// task's parameters in protobuf encoding.
#pragma once

#include <string>
#include <vector>

#include <libtorrent/add_torrent_params.hpp>

namespace TQ {

// Bencoded resume data with "task_param" added (left out when task_param is empty).
std::vector<char> EncodeResumeData(const lt::add_torrent_params& params,
                                   const std::string& task_param);

// Replaces path with bytes through a temporary file in the same directory, so a crash or a full
// disk never leaves a truncated file. False when anything failed; the old file is then intact.
bool WriteFileAtomically(const std::string& path, const std::vector<char>& bytes);

// Reads the resume file at path into params. False when it is missing, unreadable, not a
// regular file, larger than the engine's load limit or does not parse; params is then untouched.
bool ReadResumeFile(const std::string& path, lt::add_torrent_params& params);

}  // namespace TQ
