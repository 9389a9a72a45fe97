/*
 * Compares the MD5 helper with known digests, through its hex text and through the raw 16 bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "KVMD5Utils.h"

namespace TQ {
namespace {

TEST(KVMD5Utils, MatchesReferenceDigests) {
    struct Case {
        std::string input;
        const char* hex;
    };
    // The 80-digit input is longer than MD5's 64-byte block; the last input is given length 3 so
    // its zero byte is hashed too.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KVMD5Utils::GetMD5String(c.input), c.hex) << c.input;
    }
}

TEST(KVMD5Utils, DigestBytesMatchTheHexText) {
    unsigned char digest[16];
    KVMD5Utils::CalculateMD5("abc", digest);
    // Each snprintf ends with a zero that the next one overwrites; the last lands at hex[32].
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace TQ
