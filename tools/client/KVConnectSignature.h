// The signature a client puts into CONNECT.
#pragma once

#include <string>

namespace TQ {

// MD5 of client_id + the shared signing constant + client_tag + nonce, as 32 lowercase
// hexadecimal digits.
std::string SignConnect(const std::string& client_id, const std::string& client_tag,
                        const std::string& nonce);
// A fresh random nonce (32 hexadecimal digits).
std::string MakeNonce();

}  // namespace TQ
