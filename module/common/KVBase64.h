// Base64 text of byte strings: the standard alphabet with padding, and the URL-safe alphabet
// without padding (for text that travels inside tokens and URLs).
#pragma once

#include <string>

namespace TQ {

class KVBase64 {
public:
    static std::string Encrypt(const std::string& bytes);
    // Strict: false on a character outside the alphabet, misplaced padding or a bad length.
    static bool Decrypt(const std::string& text, std::string& bytes);

    static std::string EncryptUrl(const std::string& bytes);
    static bool DecryptUrl(const std::string& text, std::string& bytes);
};

}  // namespace TQ
