// Keyed data encoding and the upload of encoded data over HTTP.
#pragma once

#include <cstddef>
#include <string>

#include "KVKeyTypes.h"

namespace TQ {

class KVSecretDownload {
public:
    // Authenticated encryption.
    // kToken: deterministic (AES-256-SIV) under a key drawn at random once per process, so the
    //   same plaintext gives the same token for the life of the process; text is URL-safe
    //   Base64 without padding of synthetic IV|ciphertext, and a token of another process never
    //   decodes. An empty plaintext is not encoded.
    // kStat: AES-256-GCM with a random 12-byte nonce under SHA-256 of the statistics key
    //   setting; text is standard Base64 of nonce|ciphertext|tag.
    // False for an unknown key type or when the cipher fails.
    static bool EncodeData(KVKeyTypes type, const std::string& plain, std::string& text);
    // False for malformed text, a wrong key or any altered byte.
    static bool DecodeData(KVKeyTypes type, const std::string& text, std::string& plain);

    // HTTP(S) POST of `body` to `url`; true on a 2xx answer. The response is cut at `max_size`
    // bytes; `response_size` is its kept length. Redirects are not followed; connect and total
    // time-outs bound the call.
    static bool DownloadToBuffer(KVKeyTypes type, const std::string& url, const std::string& body,
                                 std::string& response, std::size_t& response_size,
                                 std::size_t max_size);
};

}  // namespace TQ
