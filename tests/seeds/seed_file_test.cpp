/*
 * Exercises reading and writing of seed list files against real files in a fresh temporary
 * directory per test. A small two-entry message serves as the expected content, and results are
 * compared both field by field and byte by byte. The failure cases cover damaged input, an absent
 * file and a missing directory.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "SeedFile.h"
#include "TempDir.h"

namespace TQ {
namespace {

namespace pb = ORBIVEX_NAMESPACE;
using ::TQ::testing::ReadFile;
using ::TQ::testing::TempDir;
using ::TQ::testing::WriteFile;

pb::KVSeeds TwoSeeds() {
    pb::KVSeeds seeds;
    for (int i = 0; i < 2; ++i) {
        auto* info = seeds.add_seeds();
        // The index is built into each value, so swapped or lost entries show up: entry 0 gets
        // /data/0 and 40, entry 1 gets /data/1 and 41.
        info->mutable_task()->set_save_path("/data/" + std::to_string(i));
        info->mutable_task()->set_torrent_path("/t/" + std::to_string(i) + ".torrent");
        info->set_aux_number(40 + i);
    }
    return seeds;
}

TEST(SeedFile, RoundTripKeepsOrderAndAuxFields) {
    TempDir dir;
    const std::string path = dir / "seeds.pb";
    ASSERT_TRUE(WriteSeedFile(path, TwoSeeds()));
    pb::KVSeeds back;
    ASSERT_TRUE(ReadSeedFile(path, back));
    ASSERT_EQ(back.seeds_size(), 2);
    EXPECT_EQ(back.seeds(0).task().save_path(), "/data/0");
    EXPECT_EQ(back.seeds(1).aux_number(), 41u);
    // Same wire form as serializing the message directly.
    EXPECT_EQ(ReadFile(path), TwoSeeds().SerializeAsString());
}

TEST(SeedFile, UnreadableContentIsRejected) {
    TempDir dir;
    const std::string full = TwoSeeds().SerializeAsString();
    pb::KVSeeds no_save_path;
    // Serialized with the partial variant below because save_path is left unset, which the normal
    // serializer treats as an error.
    no_save_path.add_seeds()->mutable_task()->set_torrent_path("/t/x.torrent");
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated", full.substr(0, full.size() - 3)},
        {"missing required field", no_save_path.SerializePartialAsString()},
        {"not protobuf", std::string("\xff\xff\xff\xff\xff", 5)},
    };
    // The cut of 3 bytes falls inside the last entry, whose length prefix then promises more than
    // is left. The five 0xff bytes all carry the varint continuation bit, so the first tag never
    // ends.
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        WriteFile(path, c.bytes);
        pb::KVSeeds seeds;
        EXPECT_FALSE(ReadSeedFile(path, seeds)) << c.name;
    }
    pb::KVSeeds seeds;
    EXPECT_FALSE(ReadSeedFile(dir / "absent", seeds));
}

TEST(SeedFile, ReadOnlyFileIsMadeWritableAndReplaced) {
    TempDir dir;
    const std::string path = dir / "seeds.pb";
    WriteFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0440), 0);
    ASSERT_TRUE(WriteSeedFile(path, TwoSeeds()));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 0440 plus the owner's write bit 0200 gives 0640; the mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "write bit added, other bits kept";
    EXPECT_EQ(ReadFile(path), TwoSeeds().SerializeAsString());
}

TEST(SeedFile, WritesLeaveNoTemporaryFiles) {
    TempDir dir;
    const std::string path = dir / "sub/seeds.pb";
    // The directory does not exist: nothing can be written, nothing is left behind.
    EXPECT_FALSE(WriteSeedFile(path, TwoSeeds()));
    // Two writes to one path: the second, an empty list, must replace the earlier bytes and leave
    // a file of zero length.
    const std::string good = dir / "seeds.pb";
    ASSERT_TRUE(WriteSeedFile(good, TwoSeeds()));
    pb::KVSeeds empty;
    ASSERT_TRUE(WriteSeedFile(good, empty));
    EXPECT_EQ(ReadFile(good), "");
    // Only the file itself remains in the directory.
    int entries = 0;
    // If opendir fails the loop is skipped and the count of 0 fails the check below. A directory
    // "sub" created by the failed write would be counted too.
    for (auto* d = ::opendir(dir.path().c_str()); d != nullptr;) {
        auto* e = ::readdir(d);
        if (e == nullptr) {
            ::closedir(d);
            break;
        }
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            ++entries;
    }
    EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace TQ
