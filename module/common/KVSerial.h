// The serial layout of the control channel's bodies: a string is its length as a 32-bit
// little-endian unsigned number followed by that many bytes.
#pragma once

#include <cstdint>
#include <string>

#include "KVBuffer.h"

namespace TQ {

class KVSerial {
public:
    // Writes append at the buffer's size; reads start at offset 0.
    explicit KVSerial(KVBuffer<char>& buffer) : in_(buffer), out_(&buffer) {}
    // Read-only: every write fails.
    explicit KVSerial(const KVBuffer<char>& buffer) : in_(buffer), out_(nullptr) {}

    bool Write(std::uint32_t value);
    bool Write(const std::string& value);

    // False, with `value` untouched, when the buffer ends before the value does.
    bool Read(std::uint32_t& value);
    bool Read(std::string& value);

    std::uint32_t Position() const { return read_pos_; }

private:
    bool Append(const char* bytes, std::size_t n);

    const KVBuffer<char>& in_;
    KVBuffer<char>* out_;
    std::uint32_t read_pos_ = 0;
};

}  // namespace TQ
