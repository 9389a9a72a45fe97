/*
 * Checks the two Base64 alphabets of KVBase64: known texts in the standard form, round trips of
 * binary data through both, and malformed input. A decoder reports success by its return value and
 * delivers the bytes through its second argument, so the tests look at both.
 */
#include <gtest/gtest.h>

#include <string>

#include "KVBase64.h"

namespace TQ {
namespace {

TEST(KVBase64, StandardVectors) {
    // The last row reaches the two symbols that differ between the alphabets: FB FF BF splits into
    // the six-bit values 62, 63, 62, 63, giving "+/+/".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& [plain, text] : cases) {
        EXPECT_EQ(KVBase64::Encrypt(plain), text);
        std::string back;
        ASSERT_TRUE(KVBase64::Decrypt(text, back)) << text;
        EXPECT_EQ(back, plain);
    }
}

TEST(KVBase64, BinaryRoundTripsInBothAlphabets) {
    std::string bytes;
    for (int len = 0; len < 70; ++len) {
        std::string std_back;
        std::string url_back;
        ASSERT_TRUE(KVBase64::Decrypt(KVBase64::Encrypt(bytes), std_back));
        std::string url = KVBase64::EncryptUrl(bytes);
        EXPECT_EQ(url.find_first_of("+/="), std::string::npos) << url;
        ASSERT_TRUE(KVBase64::DecryptUrl(url, url_back));
        EXPECT_EQ(std_back, bytes);
        EXPECT_EQ(url_back, bytes);
        // Appending after the checks makes pass len test exactly len bytes, 0 to 69, so all three
        // remainders modulo 3 occur. The values start 250, 31, 68 (modulo 256).
        bytes.push_back(static_cast<char>(len * 37 + 250));
    }
}

TEST(KVBase64, RejectsMalformedText) {
    const char* bad[] = {
        "Zg",        // length not a multiple of four
        "Zg=",       //
        "Zm9v!A==",  // character outside the alphabet
        "Zm9v\nYg==", " Zm9v",
        "Z===",      // too much padding
        "=Zm9",      // padding first
        "Zg==Zg==",  // padding inside
        "Zm-_",      // URL alphabet
    };
    for (const char* text : bad) {
        // Starts non-empty to show that a refused text also clears the output.
        std::string out = "stale";
        EXPECT_FALSE(KVBase64::Decrypt(text, out)) << text;
        EXPECT_TRUE(out.empty()) << text;
    }
}

TEST(KVBase64, UrlDecodingRejectsStandardOnlyCharactersAndBadLengths) {
    // "Zm9vY" leaves one symbol over after a group of four; its six bits cannot fill a byte.
    const char* bad[] = {"Zm9v+A", "Zm9v/A", "Zg==", "Zm9vY", "Zm9v*"};
    for (const char* text : bad) {
        std::string out;
        EXPECT_FALSE(KVBase64::DecryptUrl(text, out)) << text;
    }
    std::string out;
    ASSERT_TRUE(KVBase64::DecryptUrl("-_-_", out));
    EXPECT_EQ(out, "\xfb\xff\xbf");
}

}  // namespace
}  // namespace TQ
