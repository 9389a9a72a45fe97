// The byte buffer and the serial string layout of the control channel's bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KVBuffer.h"
#include "KVSerial.h"

namespace {

using TQ::KVBuffer;
using TQ::KVSerial;

// Resize has to come before SetSize, which is limited by the capacity. The copy is skipped for
// empty input, where Data() may be null.
KVBuffer<char> BufferOf(const std::string& bytes) {
    KVBuffer<char> b;
    b.Resize(static_cast<std::uint32_t>(bytes.size()));
    if (!bytes.empty())
        std::memcpy(b.Data(), bytes.data(), bytes.size());
    b.SetSize(static_cast<std::uint32_t>(bytes.size()));
    return b;
}

TEST(KVBuffer, ResizeKeepsThePrefixAndAssignCopiesCapacity) {
    KVBuffer<char> b = BufferOf("abcdef");
    // Shrinking cuts the size from 6 to 3 along with the capacity; growing to 10 afterwards raises
    // only the capacity.
    ASSERT_TRUE(b.Resize(3));
    EXPECT_EQ(b.Capacity(), 3u);
    EXPECT_EQ(b.Size(), 3u);
    EXPECT_EQ(std::string(b.Data(), 3), "abc");
    ASSERT_TRUE(b.Resize(10));
    EXPECT_EQ(std::string(b.Data(), 3), "abc");
    EXPECT_EQ(b.Size(), 3u);

    KVBuffer<char> copy;
    copy = b;
    EXPECT_EQ(copy.Capacity(), 10u);
    EXPECT_EQ(copy.Size(), 3u);
    EXPECT_EQ(std::string(copy.Data(), 3), "abc");
    // The copy has its own memory, so releasing it below leaves b intact.
    EXPECT_NE(copy.Data(), b.Data());

    copy.Release();
    EXPECT_EQ(copy.Capacity(), 0u);
    EXPECT_EQ(copy.Data(), nullptr);
    copy.SetSize(5);  // cannot exceed the capacity
    EXPECT_EQ(copy.Size(), 0u);
}

TEST(KVSerial, WriteThenReadStrings) {
    KVBuffer<char> b;
    KVSerial out(b);
    ASSERT_TRUE(out.Write(std::string("hello")));
    ASSERT_TRUE(out.Write(std::string()));
    ASSERT_TRUE(out.Write(std::string("\0x", 2)));
    // Each string is a 4-byte little-endian length and its bytes, 9 + 4 + 6 = 19 in total. The
    // literal contains zero bytes, so its length is given explicitly.
    EXPECT_EQ(std::string(b.Data(), b.Size()),
              std::string("\x05\0\0\0hello\0\0\0\0\x02\0\0\0\0x", 4 + 5 + 4 + 4 + 2));

    // The const reference selects the read-only form, whose Write fails at the end of this test.
    KVSerial in(static_cast<const KVBuffer<char>&>(b));
    std::string s;
    ASSERT_TRUE(in.Read(s));
    EXPECT_EQ(s, "hello");
    ASSERT_TRUE(in.Read(s));
    EXPECT_EQ(s, "");
    ASSERT_TRUE(in.Read(s));
    EXPECT_EQ(s, std::string("\0x", 2));
    EXPECT_FALSE(in.Read(s));
    EXPECT_FALSE(in.Write(std::string("read-only")));
}

TEST(KVSerial, ReadFailsOnShortInput) {
    // In the 4 GiB case, 4 + 0xffffffff wraps to 3 in 32 bits and would seem to fit in the 7 bytes
    // present, so a bounds check must not rely on that sum.
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        std::string value;
    } cases[] = {
        {"empty", "", false, ""},
        {"three length bytes", std::string("\x01\0\0", 3), false, ""},
        {"length beyond the end", std::string("\x04\0\0\0abc", 7), false, ""},
        {"length near 4 GiB",
         std::string("\xff\xff\xff\xff"
                     "abc",
                     7),
         false, ""},
        {"exact", std::string("\x03\0\0\0abc", 7), true, "abc"},
        {"trailing bytes are left", std::string("\x02\0\0\0abc", 7), true, "ab"},
    };
    for (const Case& c : cases) {
        const KVBuffer<char> b = BufferOf(c.bytes);
        KVSerial in(b);
        std::string value = "untouched";
        EXPECT_EQ(in.Read(value), c.ok) << c.what;
        EXPECT_EQ(value, c.ok ? c.value : "untouched") << c.what;
        // A failed read moves nothing, even when the length itself could be read. With trailing
        // bytes the position is 4 + 2 = 6, leaving "c" unread.
        EXPECT_EQ(in.Position(), c.ok ? 4 + c.value.size() : 0u) << c.what;
    }
}

}  // namespace
