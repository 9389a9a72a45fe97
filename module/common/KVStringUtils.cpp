/*
 * Compares, lower-cases, trims, splits and formats byte strings. Case handling changes ASCII
 * letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters pass through
 * untouched.
 */
#include "KVStringUtils.h"

#include <cstdarg>
#include <cstdio>

namespace TQ::KVStringUtils {

namespace {
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

int CompareNoCase(const std::string& a, const std::string& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so that bytes from 0x80 up sort after ASCII whether or not char is
        // signed.
        const auto ca = static_cast<unsigned char>(Lower(a[i]));
        const auto cb = static_cast<unsigned char>(Lower(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string ToLower(std::string s) {
    for (char& c : s)
        c = Lower(c);
    return s;
}

std::string Trim(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return std::string();
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Empty fields are kept: "a,,b" split at a comma gives three, and an empty string gives one empty
// field, so the result has at least one entry.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    for (;;) {
        const auto pos = s.find(sep, start);
        out.push_back(s.substr(start, pos == std::string::npos ? pos : pos - start));
        if (pos == std::string::npos)
            return out;
        start = pos + 1;
    }
}

std::string FormatResult(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The measuring call below uses up ap, so the writing call needs its own copy.
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        // One byte more for the terminator that vsnprintf writes, cut off again afterwards.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(&out[0], out.size(), fmt, ap2);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(ap2);
    return out;
}

}  // namespace TQ::KVStringUtils
