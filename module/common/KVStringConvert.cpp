/*
 * Turns numbers into decimal text and back, and converts between UTF-8 and UTF-16. Both converters
 * handle one code point at a time and put U+FFFD where they can't decode, so they never fail and
 * the caller gets no sign that the input was damaged. AppendUtf8 is the encoding half of
 * Utf16ToUtf8.
 */
#include "KVStringConvert.h"

namespace TQ::KVStringConvert {

std::string UInt32ToString(uint32_t v) {
    return std::to_string(v);
}
std::string UInt64ToString(uint64_t v) {
    return std::to_string(v);
}

bool StringToUInt64(const std::string& s, uint64_t& out) {
    if (s.empty())
        return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, because unsigned overflow would wrap silently. With v at
        // 1844674407370955161 a last digit 5 still fits (the result is UINT64_MAX), while 6 is
        // refused.
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    // Written only on success, so a failed parse leaves the caller's value as it was.
    out = v;
    return true;
}

namespace {
constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
}  // namespace

std::u16string Utf8ToUtf16(const std::string& s) {
    std::u16string out;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        // Smallest code point that needs this length. C0 AF would decode to 0x2F, below 0x80, and
        // is refused as overlong.
        char32_t min = 0;
        if (b0 < 0x80) {
            len = 1, cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        }
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                ok = false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out.push_back(static_cast<char16_t>(kReplacement));
            // Moves on by one byte, not by len, so good text after a broken lead byte is kept: E2
            // 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            // The remaining 20 bits are split over two units: U+1F600 leaves 0xF600, which gives
            // D83D DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // A high surrogate at the very end has no partner to read, so the length test sends it to
        // the replacement branch below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace TQ::KVStringConvert
