// Windows FILETIME values (100 ns units since 1601-01-01 UTC), as the per-user store keeps the
// install time in that form.
#pragma once

#include <cstdint>
#include <string>

namespace TQ::FileTime {

std::uint64_t Now();
// "HHHHHHHHHHLLLLLLLLLL": the high and low 32-bit halves, each as 10 zero-padded digits.
std::string ToText20(std::uint64_t filetime);
// The reverse of ToText20: exactly 20 decimal digits whose halves each fit 32 bits.
bool FromText20(const std::string& text, std::uint64_t& filetime);
// Local time "YYYYMMDDhhmmss"; false for values the system cannot represent.
bool ToLocalText(std::uint64_t filetime, std::string& text);

}  // namespace TQ::FileTime
