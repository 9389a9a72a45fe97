// The runtime descriptor: the XML file through which a front-end learns the control port, the
// process id and the event names of the process it started.
#pragma once

#include <cstdint>
#include <string>

namespace TQ {

struct RuntimeInfo {
    uint16_t port = 0;  // 0 until the control server listens
    uint64_t pid = 0;
    std::string path;  // the running executable
    std::string event;
    std::string exit_event;
    std::string ver;  // build date, "Jan  6 2025"
    std::string keep_event;
    std::string file;  // where the descriptor is written
};

// Replaces `info.file` with the descriptor; elements whose value is empty or 0 are left out.
bool WriteRuntimeDescriptor(const RuntimeInfo& info);
// Reads a descriptor back (front-ends, tools); `file` is set to path. False when the file is
// missing or is not a descriptor.
bool ReadRuntimeDescriptor(const std::string& path, RuntimeInfo& info);

}  // namespace TQ
