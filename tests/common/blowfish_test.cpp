/*
 * Checks KVBlowFish against known ciphertexts, then its handling of partial blocks, its output
 * length and its key limits. A key must be accepted by Initialize before Encode and Decode do any
 * work; both return the number of bytes they produced, in whole blocks of 8, and the tests read 0
 * as a refusal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KVBlowFish.h"

namespace TQ {
namespace {

std::string Hex(const unsigned char* p, std::size_t n) {
    std::string out;
    // Two hex digits and the terminating NUL that snprintf writes.
    char buf[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof(buf), "%02X", p[i]);
        out += buf;
    }
    return out;
}

// Published Blowfish ECB vectors (key, plaintext, ciphertext).
TEST(KVBlowFish, MatchesPublishedVectors) {
    struct Case {
        std::string key;
        std::string plain;
        const char* cipher;
    };
    // The count constructor is needed for the zero key and text: a std::string built from a
    // literal would end at its first NUL.
    const Case cases[] = {
        {std::string(8, '\0'), std::string(8, '\0'), "4EF997456198DD78"},
        {std::string(8, '\xFF'), std::string(8, '\xFF'), "51866FD5B85ECB8A"},
        {"\x01\x23\x45\x67\x89\xAB\xCD\xEF", "\x11\x11\x11\x11\x11\x11\x11\x11",
         "61F9C3802281B096"},
    };
    for (const auto& c : cases) {
        KVBlowFish fish;
        ASSERT_TRUE(fish.Initialize(c.key));
        unsigned char out[8];
        ASSERT_EQ(fish.Encode(reinterpret_cast<const unsigned char*>(c.plain.data()), out, 8), 8u);
        EXPECT_EQ(Hex(out, 8), c.cipher);
        unsigned char back[8];
        ASSERT_EQ(fish.Decode(out, back, 8), 8u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 8), c.plain);
    }
}

TEST(KVBlowFish, PartialBlockIsZeroPaddedAndDecodesToTextThenNuls) {
    KVBlowFish fish;
    ASSERT_TRUE(fish.Initialize("TQsubchannelKey2024ZADod"));
    const std::string text = "sub-channel 42";  // 14 bytes: two blocks
    // 14 bytes round up to 16, so the cipher buffer must be sized by GetOutputLength and not by
    // the text.
    ASSERT_EQ(KVBlowFish::GetOutputLength(text.size()), 16u);
    std::vector<unsigned char> cipher(16);
    ASSERT_EQ(fish.Encode(reinterpret_cast<const unsigned char*>(text.data()), cipher.data(),
                          text.size()),
              16u);
    // Filled with 0xAA so that the two NULs expected after the text must have been written by
    // Decode, not left from the buffer.
    std::vector<unsigned char> plain(17, 0xAA);
    ASSERT_EQ(fish.Decode(cipher.data(), plain.data(), cipher.size()), 16u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.data()), 16), text + std::string(2, '\0'));

    // A trailing partial block cannot be decrypted and is left alone.
    std::vector<unsigned char> out(16, 0);
    // 13 bytes hold one whole block and 5 spare bytes, hence 8 decoded and out[8] still at its
    // initial 0.
    EXPECT_EQ(fish.Decode(cipher.data(), out.data(), 13), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), 8), text.substr(0, 8));
    EXPECT_EQ(out[8], 0);
}

TEST(KVBlowFish, OutputLengthRoundsUpToWholeBlocks) {
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {24, 24}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(KVBlowFish::GetOutputLength(in), out) << in;
}

TEST(KVBlowFish, RefusesKeysOutsideFourToFiftySixBytes) {
    unsigned char block[8] = {};
    // Lengths just outside both limits, plus the empty key. After a refused key the object stays
    // unusable, and both directions return 0.
    for (std::size_t len : {0u, 3u, 57u}) {
        KVBlowFish fish;
        EXPECT_FALSE(fish.Initialize(std::string(len, 'k'))) << len;
        EXPECT_EQ(fish.Decode(block, block, 8), 0u);
        EXPECT_EQ(fish.Encode(block, block, 8), 0u);
    }
    KVBlowFish fish;
    EXPECT_TRUE(fish.Initialize(std::string(4, 'k')));
    // The same object accepts a second key, so Initialize may be called again.
    EXPECT_TRUE(fish.Initialize(std::string(56, 'k')));
}

}  // namespace
}  // namespace TQ
