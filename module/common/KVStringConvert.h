// Conversions between the program's string forms. Narrow and "wide" strings are both UTF-8
// here; UTF-16LE appears only where bytes cross a boundary.
#pragma once

#include <cstdint>
#include <string>

namespace TQ::KVStringConvert {

// Wide to narrow and narrow to wide: identity, both are UTF-8 on this platform.
inline std::string KVStringToKVStringA(const std::string& s) {
    return s;
}
inline std::string CharToKVString(const std::string& s) {
    return s;
}

std::string UInt32ToString(uint32_t v);
std::string UInt64ToString(uint64_t v);
// Whole-string decimal parse; false on anything else (sign, blanks, overflow, empty).
bool StringToUInt64(const std::string& s, uint64_t& out);

// Invalid input (bad UTF-8, lone surrogates) becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const std::u16string& s);

}  // namespace TQ::KVStringConvert
