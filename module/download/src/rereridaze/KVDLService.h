// The control service: executes the decoded requests of the control channel.
#pragma once

#include <string>

namespace TQ {

class KVDLService {
public:
    KVDLService() = default;
    KVDLService(const KVDLService&) = delete;
    KVDLService& operator=(const KVDLService&) = delete;

    // Serialized KVCommand in, serialized KVCommandResult out. Throws std::runtime_error
    // ("failed") when the request does not parse or the result does not serialize.
    std::string ExecCommand(const std::string& request);
    // The same for KVTaskCommand and KVTaskCommandResult.
    std::string ExecTaskCommand(const std::string& request);
};

}  // namespace TQ
