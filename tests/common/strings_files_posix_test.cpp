// Atomic writes on POSIX: file modes under the umask, and symbolic links written through.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KVFilePathUtils.h"
#include "KVFileSystemUtils.h"
#include "TempDir.h"

namespace TQ {
namespace {

class FilesPosixTest : public ::testing::Test {
protected:
    // dir_ is initialised from tmp_, so tmp_ has to be declared first.
    TQ::testing::TempDir tmp_;
    const std::string dir_ = tmp_.path();
};

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    // ASSERT cannot be used in a function that returns a value. If stat fails, st is still zeroed
    // and the mode returned is 0.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// New files honour the umask (a resume file can hold private tracker URLs); a rewritten file
// keeps the mode it has.
TEST_F(FilesPosixTest, AtomicWriteModes) {
    struct Case {
        const char* what;
        mode_t umask;
        int existing_mode;  // -1: no file yet
        mode_t expected;
    };
    // A new file gets 0666 without the umask bits: 022 gives 0644, 077 gives 0600 and 027 gives
    // 0640. The rewrite rows use modes the umask would not produce, since a new file would get
    // 0644 in the first and 0600 in the second.
    const Case cases[] = {
        {"new file, umask 022", 022, -1, 0644},  {"new file, umask 077", 077, -1, 0600},
        {"new file, umask 027", 027, -1, 0640},  {"rewrite keeps 0600", 022, 0600, 0600},
        {"rewrite keeps 0664", 077, 0664, 0664},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir_ + "/f" + std::to_string(n++);
        if (c.existing_mode >= 0) {
            ASSERT_TRUE(KVFileSystemUtils::WriteFileAtomic(path, "old"));
            // chmod ignores the umask, so the file has exactly this mode before the rewrite.
            ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existing_mode)), 0);
        }
        // The umask belongs to the whole process, so it is put back before an assertion can leave
        // the test.
        const mode_t saved = ::umask(c.umask);
        const bool written = KVFileSystemUtils::WriteFileAtomic(path, "new");
        ::umask(saved);
        ASSERT_TRUE(written);
        EXPECT_EQ(ModeOf(path), c.expected);
    }
}

// A symbolic link is written through: its target gets the data and the link stays a link.
TEST_F(FilesPosixTest, AtomicWriteThroughSymbolicLinks) {
    ::mkdir((dir_ + "/real").c_str(), 0755);
    ASSERT_TRUE(KVFileSystemUtils::WriteFileAtomic(dir_ + "/real/seeds.pb", "old"));
    // A relative target is resolved from the link's own directory, not from the working directory.
    ASSERT_EQ(::symlink("real/seeds.pb", (dir_ + "/relative").c_str()), 0);
    ASSERT_EQ(::symlink((dir_ + "/relative").c_str(), (dir_ + "/chain").c_str()), 0);
    // The target is missing but its directory exists, so the write can create the file there.
    ASSERT_EQ(::symlink("real/not-yet", (dir_ + "/dangling").c_str()), 0);
    // The link names itself, so following it has to end in failure and not go on forever.
    ASSERT_EQ(::symlink("loop", (dir_ + "/loop").c_str()), 0);

    ASSERT_TRUE(KVFileSystemUtils::WriteFileAtomic(dir_ + "/chain", "through two links"));
    ASSERT_TRUE(KVFileSystemUtils::WriteFileAtomic(dir_ + "/dangling", "made at the target"));
    EXPECT_FALSE(KVFileSystemUtils::WriteFileAtomic(dir_ + "/loop", "nowhere"));

    for (const char* link : {"/relative", "/chain", "/dangling", "/loop"}) {
        struct stat st {};
        // lstat looks at the link itself; stat would follow it and fail on the loop.
        ASSERT_EQ(::lstat((dir_ + link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " is still a link";
    }
    std::string text;
    ASSERT_TRUE(KVFileSystemUtils::ReadWholeFile(dir_ + "/real/seeds.pb", text));
    EXPECT_EQ(text, "through two links");
    ASSERT_TRUE(KVFileSystemUtils::ReadWholeFile(dir_ + "/real/not-yet", text));
    EXPECT_EQ(text, "made at the target");
    std::vector<std::string> files;
    KVFilePathUtils::GetAllSons(dir_ + "/real", files);
    // The two files are seeds.pb and not-yet.
    EXPECT_EQ(files.size(), 2u) << "no temporary left beside the target";
}

}  // namespace
}  // namespace TQ
