/*
 * Encrypts and decrypts buffers block by block with OpenSSL's Blowfish. Initialize must succeed
 * first, since it builds the key schedule that Encode and Decode share; without one they write
 * nothing and return 0.
 */
#include "KVBlowFish.h"

// Blowfish lives only in the low-level API (or the legacy provider) in OpenSSL 3.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace TQ {

struct KVBlowFish::Key {
    BF_KEY schedule;
    // Wipes the schedule whenever the key is replaced or the object destroyed.
    ~Key() { OPENSSL_cleanse(&schedule, sizeof(schedule)); }
};

KVBlowFish::KVBlowFish() = default;
// Defined here because unique_ptr needs the complete Key type to delete it.
KVBlowFish::~KVBlowFish() = default;

bool KVBlowFish::Initialize(const std::string& key) {
    key_.reset();
    if (key.size() < 4 || key.size() > 56)
        return false;
    key_ = std::make_unique<Key>();
    BF_set_key(&key_->schedule, static_cast<int>(key.size()),
               reinterpret_cast<const unsigned char*>(key.data()));
    return true;
}

std::size_t KVBlowFish::GetOutputLength(std::size_t length) {
    // Rounds up: 13 becomes 20 / 8 * 8 = 16, while 16 and 0 stay as they are.
    return (length + kBlockSize - 1) / kBlockSize * kBlockSize;
}

std::size_t KVBlowFish::Encode(const unsigned char* in, unsigned char* out,
                               std::size_t length) const {
    if (!key_)
        return 0;
    std::size_t total = GetOutputLength(length);
    for (std::size_t off = 0; off < total; off += kBlockSize) {
        unsigned char block[kBlockSize] = {};
        // For 12 bytes the second round copies only 4; the rest of block is already zero.
        std::memcpy(block, in + off, std::min(kBlockSize, length - off));
        BF_ecb_encrypt(block, out + off, &key_->schedule, BF_ENCRYPT);
    }
    return total;
}

std::size_t KVBlowFish::Decode(const unsigned char* in, unsigned char* out,
                               std::size_t length) const {
    if (!key_)
        return 0;
    // The zero padding stays in the output, as the original length is not stored.
    std::size_t total = length / kBlockSize * kBlockSize;
    for (std::size_t off = 0; off < total; off += kBlockSize) {
        BF_ecb_encrypt(in + off, out + off, &key_->schedule, BF_DECRYPT);
    }
    return total;
}

}  // namespace TQ
