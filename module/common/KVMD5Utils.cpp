/*
 * Computes MD5 with OpenSSL's one-shot digest call and renders it as text.
 */
#include "KVMD5Utils.h"

#include <openssl/evp.h>

#include <cstring>

namespace TQ {

void KVMD5Utils::CalculateMD5(const std::string& bytes, unsigned char digest[16]) {
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1 ||
        len != 16) {
        // Only fails when libcrypto cannot allocate; a zero digest matches no signature.
        std::memset(digest, 0, 16);
    }
}

std::string KVMD5Utils::GetMD5String(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    unsigned char digest[16];
    // If hashing fails, the result is 32 '0' characters.
    CalculateMD5(bytes, digest);
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        // High half first: byte 0x3f at i = 1 puts '3' at index 2 and 'f' at 3.
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace TQ
