/*
 * Converts byte strings to Base64 text and back through OpenSSL's block functions. The URL-safe
 * pair is a layer over the standard pair: it swaps two characters and drops or restores the
 * padding, so the strict checks live in one place. Both decoders clear the result first and leave
 * it empty when they return false.
 */
#include "KVBase64.h"

#include <openssl/evp.h>

#include <cstring>

namespace TQ {
namespace {

bool IsStandardChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

std::string KVBase64::Encrypt(const std::string& bytes) {
    // The extra byte takes the terminating NUL that EVP_EncodeBlock writes: 4 input bytes need 4 *
    // 2 + 1 = 9, and the resize below leaves 8.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

bool KVBase64::Decrypt(const std::string& text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0)
        return false;
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=')
        ++pad;
    // At most two trailing '=' were counted, so a third one, or one in the middle, fails here.
    for (std::size_t i = 0; i + pad < text.size(); ++i) {
        if (!IsStandardChar(text[i]))
            return false;
    }
    if (text.empty())
        return true;
    // EVP_DecodeBlock skips surrounding whitespace and counts padding as zero bytes; the checks
    // above rule out the first, the padding count fixes the second.
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0 || static_cast<std::size_t>(n) != out.size())
        return false;
    // For "QQ==" the decoder reports 3 bytes; taking off the 2 padding bytes leaves 1.
    out.resize(out.size() - pad);
    bytes = std::move(out);
    return true;
}

std::string KVBase64::EncryptUrl(const std::string& bytes) {
    std::string text = Encrypt(bytes);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& c : text) {
        if (c == '+')
            c = '-';
        if (c == '/')
            c = '_';
    }
    return text;
}

bool KVBase64::DecryptUrl(const std::string& text, std::string& bytes) {
    bytes.clear();
    // One leftover character carries only 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        return false;
    std::string standard = text;
    for (char& c : standard) {
        if (c == '-') {
            c = '+';
        } else if (c == '_') {
            c = '/';
        } else if (c == '+' || c == '/' || c == '=') {
            return false;
        }
    }
    // The outer modulo keeps a complete text unpadded: length 6 gains 2 signs, length 8 gains
    // none.
    standard.append((4 - standard.size() % 4) % 4, '=');
    return Decrypt(standard, bytes);
}

}  // namespace TQ
