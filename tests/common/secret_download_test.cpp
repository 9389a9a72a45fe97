/*
 * Checks an encode and decode pair whose two key types use different layouts. Statistics text is
 * standard Base64 of a 12-byte nonce, the ciphertext and a 16-byte tag; token text is URL-safe
 * Base64 of a 16-byte synthetic IV and the ciphertext. Decoding also verifies the data, so
 * altered, shortened or wrongly typed text returns false instead of giving damaged output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KVBase64.h"
#include "KVSecretDownload.h"
#include "common/ScopedEnv.h"

namespace TQ {
namespace {

constexpr KVKeyTypes kTypes[] = {KVKeyTypes::kStat, KVKeyTypes::kToken};

TEST(KVSecretDownload, RoundTripsForEveryKeyType) {
    // Covers a single byte, a long text and binary data; the explicit length 3 keeps the leading
    // zero byte in the string.
    const std::string plains[] = {"x", "RERERIDAZE-TOKEN-V1:client-1tag", std::string(5000, 'z'),
                                  std::string("\0\xff\x01", 3)};
    for (KVKeyTypes type : kTypes) {
        for (const auto& plain : plains) {
            std::string text;
            ASSERT_TRUE(KVSecretDownload::EncodeData(type, plain, text));
            // Filled beforehand to show that DecodeData replaces the output and does not append to
            // it.
            std::string back = "stale";
            ASSERT_TRUE(KVSecretDownload::DecodeData(type, text, back));
            EXPECT_EQ(back, plain);
        }
    }
    std::string text;
    ASSERT_TRUE(KVSecretDownload::EncodeData(KVKeyTypes::kStat, "", text));
    std::string back = "stale";
    ASSERT_TRUE(KVSecretDownload::DecodeData(KVKeyTypes::kStat, text, back));
    EXPECT_EQ(back, "");
    EXPECT_FALSE(KVSecretDownload::EncodeData(KVKeyTypes::kToken, "", text))
        << "a token always carries its marker";
}

TEST(KVSecretDownload, TextFormsAndSizes) {
    const std::string plain = "0123456789";
    std::string token;
    ASSERT_TRUE(KVSecretDownload::EncodeData(KVKeyTypes::kToken, plain, token));
    std::string raw;
    ASSERT_TRUE(KVBase64::DecryptUrl(token, raw));
    EXPECT_EQ(raw.size(), 16 + plain.size()) << "synthetic IV, then the ciphertext";
    // The raw data is 16 + 10 = 26 bytes, which plain Base64 would end with one "=", so this also
    // proves that padding is left out.
    EXPECT_EQ(token.find_first_of("+/="), std::string::npos);

    std::string stat;
    ASSERT_TRUE(KVSecretDownload::EncodeData(KVKeyTypes::kStat, plain, stat));
    ASSERT_TRUE(KVBase64::Decrypt(stat, raw));
    // 12 + 10 + 16 = 38 bytes.
    EXPECT_EQ(raw.size(), 12 + plain.size() + 16);
}

// Statistics batches get a fresh nonce each time; tokens are deterministic, so the same
// credentials always find the same session entry.
TEST(KVSecretDownload, StatTextsDifferTokensRepeat) {
    std::string a;
    std::string b;
    ASSERT_TRUE(KVSecretDownload::EncodeData(KVKeyTypes::kStat, "same", a));
    ASSERT_TRUE(KVSecretDownload::EncodeData(KVKeyTypes::kStat, "same", b));
    EXPECT_NE(a, b);

    ASSERT_TRUE(KVSecretDownload::EncodeData(KVKeyTypes::kToken, "same", a));
    ASSERT_TRUE(KVSecretDownload::EncodeData(KVKeyTypes::kToken, "same", b));
    EXPECT_EQ(a, b);
    // One changed letter has to give another token, or two clients could share an entry.
    ASSERT_TRUE(KVSecretDownload::EncodeData(KVKeyTypes::kToken, "samf", b));
    EXPECT_NE(a, b);
}

TEST(KVSecretDownload, AnyAlteredByteFailsToDecode) {
    const std::string plain = "a batch of statistics";
    for (KVKeyTypes type : kTypes) {
        std::string text;
        ASSERT_TRUE(KVSecretDownload::EncodeData(type, plain, text));
        std::string raw;
        bool url = type == KVKeyTypes::kToken;
        // Decoding and encoding again with the matching Base64 form means that the flipped bit is
        // the sole difference.
        ASSERT_TRUE(url ? KVBase64::DecryptUrl(text, raw) : KVBase64::Decrypt(text, raw));
        // token: synthetic IV, first and last ciphertext byte; statistics: nonce, first and last
        // ciphertext byte, tag
        const std::vector<std::size_t> positions =
            url ? std::vector<std::size_t>{0, 15, 16, raw.size() - 1}
                : std::vector<std::size_t>{
                      0, 11, 12, raw.size() - 17, raw.size() - 16, raw.size() - 1};
        // The plain text has 21 characters. A token is 16 + 21 = 37 bytes, tested at 0, 15, 16 and
        // 36; statistics are 12 + 21 + 16 = 49 bytes, tested at 0, 11, 12, 32, 33 and 48.
        for (std::size_t pos : positions) {
            std::string altered = raw;
            // XOR with 1 changes any byte value, so the altered text differs from the good one.
            altered[pos] = static_cast<char>(altered[pos] ^ 0x01);
            std::string out;
            EXPECT_FALSE(KVSecretDownload::DecodeData(
                type, url ? KVBase64::EncryptUrl(altered) : KVBase64::Encrypt(altered), out))
                << "byte " << pos;
        }
        std::string out;
        // 27 bytes leave a token its whole IV but just 11 bytes of ciphertext. For statistics they
        // are one short of the 28 that nonce and tag need by themselves.
        EXPECT_FALSE(KVSecretDownload::DecodeData(
            type,
            url ? KVBase64::EncryptUrl(raw.substr(0, 27)) : KVBase64::Encrypt(raw.substr(0, 27)),
            out))
            << "cut short";
    }
}

TEST(KVSecretDownload, KeyTypesDoNotDecodeEachOther) {
    std::string token;
    std::string stat;
    ASSERT_TRUE(KVSecretDownload::EncodeData(KVKeyTypes::kToken, "abcdef", token));
    ASSERT_TRUE(KVSecretDownload::EncodeData(KVKeyTypes::kStat, "abcdef", stat));
    std::string out;
    EXPECT_FALSE(KVSecretDownload::DecodeData(KVKeyTypes::kStat, token, out));
    EXPECT_FALSE(KVSecretDownload::DecodeData(KVKeyTypes::kToken, stat, out));
}

TEST(KVSecretDownload, StatTextNeedsTheSameStatKey) {
    std::string text;
    {
        // The key has to be looked up from the environment as it stands at the call; one
        // remembered for the whole process would let the decode under the second key succeed.
        testing::ScopedEnv key("RERERIDAZE_STAT_KEY", "first key");
        ASSERT_TRUE(KVSecretDownload::EncodeData(KVKeyTypes::kStat, "payload", text));
    }
    std::string out;
    {
        testing::ScopedEnv key("RERERIDAZE_STAT_KEY", "second key");
        EXPECT_FALSE(KVSecretDownload::DecodeData(KVKeyTypes::kStat, text, out));
    }
    // Going back to the first key shows that the text itself was intact and the key caused the
    // failure.
    testing::ScopedEnv key("RERERIDAZE_STAT_KEY", "first key");
    ASSERT_TRUE(KVSecretDownload::DecodeData(KVKeyTypes::kStat, text, out));
    EXPECT_EQ(out, "payload");
}

TEST(KVSecretDownload, UnknownKeyTypeAndGarbageFail) {
    std::string text;
    // A cast can carry a value outside the known key types; it has to be refused, not mapped to
    // some default key.
    EXPECT_FALSE(KVSecretDownload::EncodeData(static_cast<KVKeyTypes>(7), "x", text));
    std::string out;
    // "AAAA" is valid Base64 but yields three bytes, too few for a nonce or an IV.
    for (const char* garbage : {"", "not base64!", "AAAA"}) {
        for (KVKeyTypes type : kTypes) {
            EXPECT_FALSE(KVSecretDownload::DecodeData(type, garbage, out)) << garbage;
        }
    }
}

}  // namespace
}  // namespace TQ
