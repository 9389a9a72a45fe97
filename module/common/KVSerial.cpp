/*
 * Appends values to a byte buffer and reads them back. Both Write overloads end in Append, which
 * alone grows the buffer, while reads move `read_pos_` forward independently of writes. Values
 * carry no type mark, so they must be read in the order they were written.
 */
#include "KVSerial.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace TQ {

bool KVSerial::Append(const char* bytes, std::size_t n) {
    if (out_ == nullptr)
        return false;
    KVBuffer<char>& out = *out_;
    // Summed in 64 bits so the 32-bit limit can be tested without wrapping.
    const std::uint64_t need = static_cast<std::uint64_t>(out.Size()) + n;
    if (need > std::numeric_limits<std::uint32_t>::max())
        return false;
    // With size 10, capacity 16 and 10 new bytes, `need` is 20 and doubling gives 32, so 32 is
    // asked for.
    if (need > out.Capacity()) {
        // Grow geometrically so a run of small writes stays linear.
        std::uint64_t grown = std::max<std::uint64_t>(need, 2ull * out.Capacity());
        grown = std::min<std::uint64_t>(grown, std::numeric_limits<std::uint32_t>::max());
        if (!out.Resize(static_cast<std::uint32_t>(grown)))
            return false;
    }
    if (n > 0)
        std::memcpy(out.Data() + out.Size(), bytes, n);
    out.SetSize(static_cast<std::uint32_t>(need));
    return true;
}

bool KVSerial::Write(std::uint32_t value) {
    // Bytes are picked by shifts, so the layout does not depend on the host: 0x01020304 is stored
    // as 04 03 02 01.
    const char le[4] = {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
                        static_cast<char>((value >> 16) & 0xff),
                        static_cast<char>((value >> 24) & 0xff)};
    return Append(le, sizeof le);
}

bool KVSerial::Write(const std::string& value) {
    if (value.size() > std::numeric_limits<std::uint32_t>::max() - 4u)
        return false;
    return Write(static_cast<std::uint32_t>(value.size())) && Append(value.data(), value.size());
}

bool KVSerial::Read(std::uint32_t& value) {
    // The subtraction relies on `read_pos_` not exceeding the size, so the buffer must not shrink
    // under a reader.
    if (in_.Size() - read_pos_ < 4)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(in_.Data() + read_pos_);
    value = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    read_pos_ += 4;
    return true;
}

bool KVSerial::Read(std::string& value) {
    const std::uint32_t start = read_pos_;
    std::uint32_t n = 0;
    if (!Read(n))
        return false;
    // Checked before allocating: a length prefix alone must not size the string.
    if (in_.Size() - read_pos_ < n) {
        // Goes back before the prefix, so a failed read consumes nothing.
        read_pos_ = start;
        return false;
    }
    value.assign(in_.Data() + read_pos_, n);
    read_pos_ += n;
    return true;
}

}  // namespace TQ
