// ExecTaskCommand of the real control service on arbitrary request bodies, with the fixture
// torrent running in the engine session.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "KVDLService.h"
#include "ServiceFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& fixture = TQ::fuzz::ServiceFixture::Get();
    fixture.Prepare(true);
    std::string request(reinterpret_cast<const char*>(data), size);
    ORBIVEX_NAMESPACE::KVTaskCommand command;
    if (command.ParseFromString(request)) {
        fixture.Adapt(command);
        request = command.SerializeAsString();
    }
    try {
        const std::string reply = fixture.service().ExecTaskCommand(request);
        ORBIVEX_NAMESPACE::KVTaskCommandResult result;
        result.ParsePartialFromString(reply);
    } catch (const std::runtime_error& e) {
        // A request that does not parse: the server closes the connection. Anything else
        // escaping the service would close it for a well-formed request.
        if (std::string(e.what()) != "failed")
            throw;
    }
    return 0;
}
