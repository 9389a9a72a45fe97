/*
 * Builds the MD5 signature for CONNECT and the random nonce that goes into it; the nonce signed
 * must be the one sent.
 */
#include "KVConnectSignature.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

#include "KVMD5Utils.h"
#include "KVProductSettings.h"

namespace TQ {

std::string SignConnect(const std::string& client_id, const std::string& client_tag,
                        const std::string& nonce) {
    return KVMD5Utils::GetMD5String(client_id + ProductSettings::SigningConstant() + client_tag +
                                    nonce);
}

std::string MakeNonce() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no random bytes");
    std::string out;
    // Two digits and the terminating null; %02x keeps a leading zero, so byte 10 gives "0a".
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

}  // namespace TQ
