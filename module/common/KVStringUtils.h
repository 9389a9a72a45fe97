// Narrow (UTF-8) string helpers.
#pragma once

#include <string>
#include <vector>

namespace TQ::KVStringUtils {

// <0, 0, >0 like strcmp, ASCII letters compared without case.
int CompareNoCase(const std::string& a, const std::string& b);
std::string ToLower(std::string s);
std::string Trim(const std::string& s);
std::vector<std::string> Split(const std::string& s, char sep);
// printf-style formatting into a string of any length.
std::string FormatResult(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace TQ::KVStringUtils
