// Session token verification: arbitrary text never verifies, and a token issued for arbitrary
// credentials verifies exactly when its plaintext is longer than the marker, and no longer once
// any of its characters is changed.
//
// Input: the text to verify; its first half also serves as client id, its second as client tag.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KVConnectSignature.h"
#include "KVDLService.h"
#include "KVProductSettings.h"

namespace pb = ORBIVEX_NAMESPACE;

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "token: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Verification reads neither the seed store nor the session table.
    static TQ::KVDLService service(nullptr);
    const std::string text(reinterpret_cast<const char*>(data), size);
    Check(service.VerifyToken(text) == pb::BAD_SESSION, "arbitrary text verified");

    pb::KVCommand_ConnectParam connect;
    connect.set_client_id(text.substr(0, size / 2));
    connect.set_client_tag(text.substr(size / 2));
    connect.set_nonce("n");
    connect.set_signature(TQ::SignConnect(connect.client_id(), connect.client_tag(), "n"));
    std::string token;
    Check(service.CheckConnect(connect, token), "a signed connect was refused");
    const bool has_credentials = size > 0;
    Check((service.VerifyToken(token) == pb::OK) == has_credentials,
          "a token verified against its plaintext's length");

    if (!token.empty()) {
        std::string altered = token;
        const std::size_t at = size % altered.size();
        altered[at] = altered[at] == 'A' ? 'B' : 'A';
        Check(service.VerifyToken(altered) == pb::BAD_SESSION, "an altered token verified");
    }
    connect.set_signature(connect.signature() + "0");
    Check(!service.CheckConnect(connect, token), "a wrong signature was accepted");
    return 0;
}
