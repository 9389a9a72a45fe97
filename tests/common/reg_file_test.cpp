/*
 * Exercises the registry store in its file form, where a key is a text file of name=value lines
 * below the user's configuration directory. The fixture points XDG_CONFIG_HOME into a temporary
 * directory, so the tests work on files of their own. OpenKey maps the key to a path and decides
 * from access mode and create flag whether a missing file is made. SetValue and GetValue then
 * write and read escaped lines, and several objects may have the same key open at once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "KVRegFile.h"
#include "TempDir.h"
#include "common/ScopedEnv.h"

namespace TQ {
namespace {

class KVRegFileTest : public ::testing::Test {
protected:
    // Members are initialised in this order, and env_ and file_ use home_.path(), so home_ has to
    // stay first.
    testing::TempDir home_{"regfile"};
    testing::ScopedEnv env_{"XDG_CONFIG_HOME", home_.path() + "/config"};
    const std::string key_ = "Software\\ProductX";
    const std::string file_ = home_.path() + "/config/ProductX/registry";
};

TEST_F(KVRegFileTest, MissingKeyOpensOnlyWhenCreatedForWriting) {
    KVRegFile reg;
    EXPECT_FALSE(reg.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kRead, false));
    // The create flag alone is not enough: with read access a missing key is still refused.
    EXPECT_FALSE(reg.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kRead, true));
    EXPECT_FALSE(reg.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kReadWrite, false));
    EXPECT_FALSE(reg.IsOpen());
    ASSERT_TRUE(reg.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kReadWrite, true));
    EXPECT_EQ(KVRegFile::KeyFilePath(KVRegRoot::kCurrentUser, key_), file_);
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    // Readable and writable by the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string value;
    EXPECT_FALSE(reg.GetValue("UUID", value));

    KVRegFile reader;
    EXPECT_TRUE(reader.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kRead, false));
}

TEST_F(KVRegFileTest, ValuesSurviveEscapingAndReopening) {
    // Each entry aims at a trap in the line format. The "=" inside the name "a=b" must not be
    // taken for the separator, and the backslash followed by n in "C:\dir\n\" must come back as
    // two characters, not as a line break. The long digit string has to keep its leading zero.
    const std::pair<std::string, std::string> values[] = {
        {"UUID", "123456789"},       {"Empty", ""},    {"Lines", "one\ntwo\r\nthree"},
        {"Slashes", "C:\\dir\\n\\"}, {"a=b", "x=y=z"}, {"Time", "01234567890123456789"},
    };
    {
        KVRegFile reg;
        ASSERT_TRUE(reg.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kReadWrite, true));
        for (const auto& [name, value] : values)
            ASSERT_TRUE(reg.SetValue(name, value)) << name;
        ASSERT_TRUE(reg.SetValue("UUID", "42"));  // replaces
    }
    // A new object, opened after the writer is gone, so the values have to come from the file.
    KVRegFile reg;
    ASSERT_TRUE(reg.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kRead, false));
    for (const auto& [name, value] : values) {
        std::string got;
        ASSERT_TRUE(reg.GetValue(name, got)) << name;
        EXPECT_EQ(got, name == "UUID" ? "42" : value) << name;
    }
    // The carriage return in "Lines" is stored in escaped form, so no raw one appears in the file.
    EXPECT_EQ(testing::ReadFile(file_).find("\r"), std::string::npos);
}

TEST_F(KVRegFileTest, ReadAccessCannotWrite) {
    KVRegFile writer;
    ASSERT_TRUE(writer.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kReadWrite, true));
    KVRegFile reader;
    ASSERT_TRUE(reader.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kRead, false));
    EXPECT_FALSE(reader.SetValue("UUID", "1"));
    std::string value;
    // Asked through the other object, to show that the refused write left nothing in the file.
    EXPECT_FALSE(writer.GetValue("UUID", value));
}

TEST_F(KVRegFileTest, BadLinesAreSkippedAndTheRestRead) {
    ::mkdir((home_.path() + "/config").c_str(), 0700);
    ::mkdir((home_.path() + "/config/ProductX").c_str(), 0700);
    // The first three lines are bad: no separator, an empty name, and the unknown escape \q. The
    // Disk line holds two backslashes in the file, which read back as one.
    testing::WriteFile(file_, "no separator\n=nameless\nbad\\qescape=1\nDisk=abc\\\\def\nUUID=9\n");
    KVRegFile reg;
    ASSERT_TRUE(reg.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kReadWrite, false));
    std::string value;
    ASSERT_TRUE(reg.GetValue("Disk", value));
    EXPECT_EQ(value, "abc\\def");
    EXPECT_FALSE(reg.GetValue("no separator", value));
    EXPECT_FALSE(reg.GetValue("", value));
    // A write keeps the good values.
    ASSERT_TRUE(reg.SetValue("Time", "t"));
    ASSERT_TRUE(reg.GetValue("UUID", value));
    EXPECT_EQ(value, "9");
}

TEST_F(KVRegFileTest, PathsThatDoNotMapAreRefused) {
    // A key needs the exact prefix "Software\" and at least one component after it. Empty, "." and
    // ".." components and any containing "/" are refused, since they would not map to one plain
    // directory name.
    const char* bad[] = {"Software",           "Software\\",         "Software\\..",
                         "Software\\.",        "Software\\a/b",      "Software\\\\x",
                         "Hardware\\ProductX", "software\\ProductX", "Software\\a\\..\\b"};
    for (const char* path : bad) {
        KVRegFile reg;
        EXPECT_FALSE(reg.OpenKey(KVRegRoot::kCurrentUser, path, KVRegAccess::kReadWrite, true))
            << path;
        EXPECT_EQ(KVRegFile::KeyFilePath(KVRegRoot::kCurrentUser, path), "") << path;
    }
    // Each component after Software becomes a directory, so Software\A\B gives A/B/registry.
    EXPECT_EQ(KVRegFile::KeyFilePath(KVRegRoot::kCurrentUser, "Software\\A\\B"),
              home_.path() + "/config/A/B/registry");
}

TEST_F(KVRegFileTest, RelativeConfigHomeFallsBackToHome) {
    // The XDG rules require an absolute path, so this value is ignored and HOME/.config is used
    // instead.
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", "relative/dir");
    testing::ScopedEnv home("HOME", home_.path());
    EXPECT_EQ(KVRegFile::KeyFilePath(KVRegRoot::kCurrentUser, key_),
              home_.path() + "/.config/ProductX/registry");
}

// Writers in parallel each merge under the lock: no value is lost to a concurrent replace.
TEST_F(KVRegFileTest, ConcurrentWritersKeepEveryValue) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            // Each thread has its own object, so the locking has to work between objects and not
            // just inside one.
            KVRegFile reg;
            ASSERT_TRUE(reg.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kReadWrite, true));
            for (int i = 0; i < kPerThread; ++i) {
                // Names such as v2_13 are unique, giving 4 * 25 = 100 values; one missing below
                // means that a writer replaced the file from an outdated copy.
                reg.SetValue("v" + std::to_string(t) + "_" + std::to_string(i), std::to_string(i));
            }
        });
    }
    for (auto& th : threads)
        th.join();
    KVRegFile reg;
    ASSERT_TRUE(reg.OpenKey(KVRegRoot::kCurrentUser, key_, KVRegAccess::kRead, false));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            std::string value;
            EXPECT_TRUE(reg.GetValue("v" + std::to_string(t) + "_" + std::to_string(i), value));
            EXPECT_EQ(value, std::to_string(i));
        }
    }
}

}  // namespace
}  // namespace TQ
