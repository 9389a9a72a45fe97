// Blowfish in ECB mode over 8-byte blocks, zero-padded: the sub-channel text that the installer
// writes to the per-user store is encrypted this way.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace TQ {

class KVBlowFish {
public:
    static constexpr std::size_t kBlockSize = 8;

    KVBlowFish();
    ~KVBlowFish();
    KVBlowFish(const KVBlowFish&) = delete;
    KVBlowFish& operator=(const KVBlowFish&) = delete;

    // Key of 4 to 56 bytes; false (and no key) otherwise.
    bool Initialize(const std::string& key);
    // Bytes written by Encode for `length` input bytes: rounded up to whole blocks.
    static std::size_t GetOutputLength(std::size_t length);
    // Writes GetOutputLength(length) bytes; the last block is padded with zeros. 0 without a key.
    std::size_t Encode(const unsigned char* in, unsigned char* out, std::size_t length) const;
    // Decrypts the whole blocks of the input (a trailing partial block is left out) and returns
    // the count written. 0 without a key.
    std::size_t Decode(const unsigned char* in, unsigned char* out, std::size_t length) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

}  // namespace TQ
