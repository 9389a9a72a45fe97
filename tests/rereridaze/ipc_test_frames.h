// Builds control-channel frames byte by byte, independently of the code under test.
#pragma once

#include <cstdint>
#include <string>

namespace ipc_test {

inline void PutLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline std::uint32_t GetLe32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s.at(at + i));
    return v;
}

// The body layout: a 32-bit little-endian length, then the bytes.
inline std::string SerialString(const std::string& s) {
    std::string out;
    PutLe32(out, static_cast<std::uint32_t>(s.size()));
    return out + s;
}

struct Frame {
    std::string method = "ExecCommand";
    std::uint32_t flags = 1;
    std::uint32_t tag = 0;
    std::string body;
    // 0: just long enough for the method name and its terminator.
    std::uint32_t header_size = 0;
    // Overrides body.size() in the header when set.
    long long body_size = -1;

    std::string Bytes() const {
        std::string name;
        for (char c : method) {
            name.push_back(c);
            name.push_back('\0');
        }
        name += std::string(2, '\0');
        const std::uint32_t size =
            header_size != 0 ? header_size : static_cast<std::uint32_t>(16 + name.size());
        std::string out;
        PutLe32(out, size);
        PutLe32(out, flags);
        PutLe32(out, body_size >= 0 ? static_cast<std::uint32_t>(body_size)
                                    : static_cast<std::uint32_t>(body.size()));
        PutLe32(out, tag);
        out += name;
        if (out.size() > size)
            out.resize(size);
        // Filler beyond the name: a pattern a reader must not take for the name.
        while (out.size() < size)
            out.push_back(static_cast<char>('A' + out.size() % 26));
        return out + body;
    }
};

}  // namespace ipc_test
