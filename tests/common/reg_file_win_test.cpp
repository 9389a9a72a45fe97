/*
 * Exercises the same KVRegFile interface on the real Windows registry. The class takes and returns
 * UTF-8 while the registry holds UTF-16, so some tests go around it with direct API calls to see
 * the stored type and text or to plant a value. Everything happens below one key in
 * HKEY_CURRENT_USER that is deleted before and after each fixture test.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "KVRegFile.h"
#include "KVWideString_win.h"

namespace TQ {
namespace {

class KVRegFileWinTest : public ::testing::Test {
protected:
    // The result is ignored because the key is normally absent; a leftover could exist, as Windows
    // reuses process ids.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, KVWide::FromUtf8(key_).c_str()); }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, KVWide::FromUtf8(key_).c_str()); }

    // What another Windows program reads: the value's type and text.
    bool RawValue(const std::string& name, DWORD& type, std::wstring& text) {
        wchar_t buf[256] = {};
        // The size is in bytes, 256 * 2 = 512 on entry; a longer value makes the call fail and
        // RawValue return false.
        DWORD size = sizeof(buf);
        // Accepting any type lets the caller check which one was stored, and RRF_NOEXPAND keeps
        // %NAME% parts as they are.
        if (RegGetValueW(HKEY_CURRENT_USER, KVWide::FromUtf8(key_).c_str(),
                         KVWide::FromUtf8(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, buf,
                         &size) != ERROR_SUCCESS) {
            return false;
        }
        text = buf;
        return true;
    }

    // The process id keeps test runs going on at the same time out of each other's key.
    const std::string key_ = "Software\\RereridazeTest" + std::to_string(GetCurrentProcessId());
};

TEST_F(KVRegFileWinTest, MissingKeyOpensOnlyWhenCreatedForWriting) {
    KVRegFile reg;
    EXPECT_FALSE(reg.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kRead, false));
    EXPECT_FALSE(reg.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kRead, true));
    EXPECT_FALSE(reg.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kReadWrite, false));
    EXPECT_FALSE(reg.IsOpen());
    ASSERT_TRUE(reg.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kReadWrite, true));
    EXPECT_EQ(KVRegFile::KeyFilePath(KVRegRoot::kCurrentUser, key_), "HKEY_CURRENT_USER\\" + key_);
    std::string value;
    EXPECT_FALSE(reg.GetValue("UUID", value));
    KVRegFile reader;
    EXPECT_TRUE(reader.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kRead, false));
    EXPECT_FALSE(reader.SetValue("UUID", "x"));
}

TEST_F(KVRegFileWinTest, ValuesAreRegSzTextReadBackAsUtf8) {
    KVRegFile reg;
    ASSERT_TRUE(reg.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kReadWrite, true));
    // Nine bytes of UTF-8 that become six UTF-16 units; a byte-by-byte copy would fail the raw
    // comparison below.
    const std::string text = "caf\xC3\xA9 \xE4\xB8\xAD";  // "café 中"
    ASSERT_TRUE(reg.SetValue("UUID", text));
    ASSERT_TRUE(reg.SetValue("Empty", ""));
    DWORD type = 0;
    std::wstring raw;
    ASSERT_TRUE(RawValue("UUID", type, raw));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(raw, L"caf\u00e9 \u4e2d");
    std::string back;
    ASSERT_TRUE(reg.GetValue("UUID", back));
    EXPECT_EQ(back, text);
    ASSERT_TRUE(reg.GetValue("Empty", back));
    EXPECT_EQ(back, "");
    ASSERT_TRUE(reg.SetValue("UUID", "second"));
    ASSERT_TRUE(reg.GetValue("UUID", back));
    EXPECT_EQ(back, "second");
}

TEST_F(KVRegFileWinTest, ValuesOfAnotherTypeAreNotText) {
    const DWORD number = 7;
    // This call also creates the key, which SetUp has removed; that is why OpenKey succeeds below
    // without the create flag.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, KVWide::FromUtf8(key_).c_str(), L"Number",
                              REG_DWORD, &number, sizeof(number)),
              ERROR_SUCCESS);
    KVRegFile reg;
    ASSERT_TRUE(reg.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kRead, false));
    std::string value;
    // A REG_DWORD of 7 is not turned into the text "7"; it reads as if there were no value.
    EXPECT_FALSE(reg.GetValue("Number", value));
}

TEST(KVRegFileWin, PathsOutsideSoftwareOrWithOddComponentsDoNotMap) {
    for (const char* path : {"", "Software", "Software\\", "System\\A", "Software\\..\\A",
                             "Software\\.\\A", "Software\\A\\\\B", "Software\\A/B"}) {
        // KeyFilePath and OpenKey have to agree: a path that maps to "" cannot be opened either,
        // even with the create flag.
        EXPECT_EQ(KVRegFile::KeyFilePath(KVRegRoot::kCurrentUser, path), "") << path;
        KVRegFile reg;
        EXPECT_FALSE(reg.OpenKey(KVRegRoot::kCurrentUser, path, KVRegAccess::kReadWrite, true))
            << path;
    }
}

}  // namespace
}  // namespace TQ
