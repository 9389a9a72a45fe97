/*
 * Tests the path, text conversion, version and file helpers. The first group works on values
 * alone, mostly short inputs chosen at the edges of what a helper accepts. The file tests run in a
 * temporary directory of their own, where WriteFileAtomic makes the files and GetAllSons shows
 * what is really there afterwards.
 */
#include <gtest/gtest.h>

#include "TempDir.h"

#include <array>
#include <cstdlib>

#include "KVFileName.h"
#include "KVFilePathUtils.h"
#include "KVFileSystemUtils.h"
#include "KVStringConvert.h"
#include "KVStringUtils.h"
#include "KVVersionInfo.h"

namespace TQ {
namespace {

TEST(KVFileName, DirectoryFileNameAndJoin) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
    };
    // The path is split at its last slash. The root keeps its slash as the directory, and a path
    // ending in a slash has an empty file name.
    constexpr std::array<Case, 4> kCases{{
        {"/tmp/a/rt.xml", "/tmp/a", "rt.xml"},
        {"/rt.xml", "/", "rt.xml"},
        {"rt.xml", "", "rt.xml"},
        {"/tmp/a/", "/tmp/a", ""},
    }};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(KVFileName::GetDirectory(c.path), c.dir);
        EXPECT_EQ(KVFileName::GetFileName(c.path), c.name);
    }
    EXPECT_EQ(KVFileName::JoinFileName("/tmp/a", "seeds.pb"), "/tmp/a/seeds.pb");
    // Slashes on both sides of the joint shrink to one.
    EXPECT_EQ(KVFileName::JoinFileName("/tmp/a/", "/seeds.pb"), "/tmp/a/seeds.pb");
    EXPECT_EQ(KVFileName::JoinFileName("/", "seeds.pb"), "/seeds.pb");
    // An empty directory adds no slash, which would turn a relative name into an absolute path.
    EXPECT_EQ(KVFileName::JoinFileName("", "seeds.pb"), "seeds.pb");
}

TEST(KVStringConvert, Utf16RoundTripAndInvalidInput) {
    const std::string text = "ExecCommand 中文 \xF0\x9F\x98\x80";
    const std::u16string wide = KVStringConvert::Utf8ToUtf16(text);
    EXPECT_EQ(wide.substr(0, 11), u"ExecCommand");
    // 11 letters, a space, two Chinese characters, a space and two surrogates make 17 units.
    EXPECT_EQ(wide.size(), 11u + 1 + 2 + 1 + 2);  // the emoji is a surrogate pair
    EXPECT_EQ(KVStringConvert::Utf16ToUtf8(wide), text);

    // Truncated sequence, overlong form, lone surrogate: each becomes U+FFFD.
    EXPECT_EQ(KVStringConvert::Utf8ToUtf16("a\xE4\xB8"), u"a\uFFFD\uFFFD");
    // One replacement for each byte: C0 cannot start a valid sequence, and AF is then a
    // continuation byte with nothing before it.
    EXPECT_EQ(KVStringConvert::Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");
    EXPECT_EQ(KVStringConvert::Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(KVStringConvert, NumbersToAndFromText) {
    EXPECT_EQ(KVStringConvert::UInt32ToString(4294967295u), "4294967295");
    EXPECT_EQ(KVStringConvert::UInt64ToString(18446744073709551615ull), "18446744073709551615");
    uint64_t v = 7;
    EXPECT_TRUE(KVStringConvert::StringToUInt64("18446744073709551615", v));
    EXPECT_EQ(v, 18446744073709551615ull);
    // The second text is one above the largest 64-bit value and must not wrap to 0. The last three
    // are forms that strtoull would accept: a sign, a leading space and trailing letters.
    for (const char* bad : {"", "18446744073709551616", "-1", " 1", "1x"}) {
        EXPECT_FALSE(KVStringConvert::StringToUInt64(bad, v)) << bad;
    }
}

TEST(KVStringUtils, CompareNoCaseAndFormat) {
    EXPECT_EQ(KVStringUtils::CompareNoCase("execcommand", "ExecCommand"), 0);
    // A prefix sorts before the longer text; in the next check the fifth letters decide, T after
    // C.
    EXPECT_LT(KVStringUtils::CompareNoCase("Exec", "ExecCommand"), 0);
    EXPECT_GT(KVStringUtils::CompareNoCase("ExecTaskCommand", "ExecCommand"), 0);
    EXPECT_EQ(KVStringUtils::FormatResult("%s_%s_%d", "TQRERERIDAZE_EVENT", "EXIT", 4242),
              "TQRERERIDAZE_EVENT_EXIT_4242");
    // Long enough to show that the result is not cut to a small fixed buffer.
    const std::string long_text(5000, 'z');
    EXPECT_EQ(KVStringUtils::FormatResult("%s", long_text.c_str()), long_text);
}

TEST(KVVersionInfo, LocalVersionAndDateForms) {
    KVVersionInfo v;
    v.InitLocalVersion();
    EXPECT_EQ(v.Format(), "1.1.1.117");
    const std::string date = KVVersionInfo::BuildDate();
    // Month, day and year take 3 + 1 + 2 + 1 + 4 characters; a one-digit day is padded with a
    // space, which keeps the positions fixed.
    ASSERT_EQ(date.size(), 11u);  // "Jan  6 2025"
    EXPECT_EQ(date[3], ' ');
    EXPECT_EQ(date[6], ' ');
    const std::string stamp = KVVersionInfo::BuildStamp();
    ASSERT_EQ(stamp.size(), 24u);  // "Fri Nov  8 14:36:39 2024"
    // The stamp puts the weekday first, so month and day start at 4 and the year at 20; both texts
    // have to name the same day.
    EXPECT_EQ(stamp.substr(4, 6), date.substr(0, 6));
    EXPECT_EQ(stamp.substr(20), date.substr(7));
    EXPECT_EQ(stamp[13], ':');
}

class FilesTest : public ::testing::Test {
protected:
    TQ::testing::TempDir tmp_;
    const std::string dir_ = tmp_.path();
};

TEST_F(FilesTest, ListingRemovalAndReadOnly) {
    ASSERT_TRUE(KVFileSystemUtils::WriteFileAtomic(dir_ + "/b.part", "1"));
    ASSERT_TRUE(KVFileSystemUtils::WriteFileAtomic(dir_ + "/a.kvz", "22"));
    ASSERT_TRUE(KVFilePathUtils::CreateDirectories(dir_ + "/sub/deeper"));

    std::vector<std::string> files;
    ASSERT_TRUE(KVFilePathUtils::GetAllSons(dir_, files));
    // Full paths in name order, although b.part was written first; the directory sub is left out.
    EXPECT_EQ(files, (std::vector<std::string>{dir_ + "/a.kvz", dir_ + "/b.part"}));
    std::vector<std::string> dirs;
    ASSERT_TRUE(KVFilePathUtils::GetAllSons(dir_, dirs, KVFilePathUtils::kDirectories));
    // sub/deeper is missing from the result because the listing does not go below the first level.
    EXPECT_EQ(dirs, (std::vector<std::string>{dir_ + "/sub"}));
    EXPECT_FALSE(KVFilePathUtils::GetAllSons(dir_ + "/missing", files));

    EXPECT_EQ(KVFileSystemUtils::GetFileSize(dir_ + "/a.kvz"), 2);
    EXPECT_FALSE(KVFileSystemUtils::IsReadOnly(dir_ + "/a.kvz"));
    ASSERT_TRUE(KVFileSystemUtils::SetReadOnly(dir_ + "/a.kvz", true));
    EXPECT_TRUE(KVFileSystemUtils::IsReadOnly(dir_ + "/a.kvz"));

    EXPECT_FALSE(KVFilePathUtils::RemoveFile(dir_ + "/sub"));  // not a directory remover
    // The file is still read-only here, and removal has to work all the same.
    EXPECT_TRUE(KVFilePathUtils::RemoveFile(dir_ + "/a.kvz"));
    EXPECT_FALSE(KVFilePathUtils::FileExists(dir_ + "/a.kvz"));
    // Removing a missing file returns false, so true means that a file was there and is gone.
    EXPECT_FALSE(KVFilePathUtils::RemoveFile(dir_ + "/a.kvz"));
}

TEST_F(FilesTest, AtomicWriteLeavesNoTemporaryBehind) {
    const std::string path = dir_ + "/seeds.pb";
    ASSERT_TRUE(KVFileSystemUtils::WriteFileAtomic(path, std::string(100000, 'a')));
    // The new text is far shorter, so any remainder of the 100000 old bytes would show up in the
    // comparison.
    ASSERT_TRUE(KVFileSystemUtils::WriteFileAtomic(path, "short"));
    std::string text;
    ASSERT_TRUE(KVFileSystemUtils::ReadWholeFile(path, text));
    EXPECT_EQ(text, "short");
    std::vector<std::string> files;
    KVFilePathUtils::GetAllSons(dir_, files);
    EXPECT_EQ(files, std::vector<std::string>{path});
    // The write does not create a missing parent directory; it fails.
    EXPECT_FALSE(KVFileSystemUtils::WriteFileAtomic(dir_ + "/missing/x", "1"));
}

}  // namespace
}  // namespace TQ
