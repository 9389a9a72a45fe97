// MD5 digests (connect signatures).
#pragma once

#include <string>

namespace TQ {

class KVMD5Utils {
public:
    static void CalculateMD5(const std::string& bytes, unsigned char digest[16]);
    // 32 lowercase hexadecimal digits.
    static std::string GetMD5String(const std::string& bytes);
};

}  // namespace TQ
