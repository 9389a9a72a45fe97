#include "KVDLService.h"

#include <stdexcept>

#include "kvdlservice.pb.h"

namespace TQ {
namespace {

template <typename Request, typename Result>
std::string Exec(const std::string& bytes) {
    Request request;
    if (!request.ParseFromString(bytes))
        throw std::runtime_error("failed");
    // Commands are not carried out yet: every request gets a result with nothing present.
    Result result;
    std::string out;
    if (!result.SerializePartialToString(&out))
        throw std::runtime_error("failed");
    return out;
}

}  // namespace

std::string KVDLService::ExecCommand(const std::string& request) {
    return Exec<ORBIVEX_NAMESPACE::KVCommand, ORBIVEX_NAMESPACE::KVCommandResult>(request);
}

std::string KVDLService::ExecTaskCommand(const std::string& request) {
    return Exec<ORBIVEX_NAMESPACE::KVTaskCommand, ORBIVEX_NAMESPACE::KVTaskCommandResult>(request);
}

}  // namespace TQ
