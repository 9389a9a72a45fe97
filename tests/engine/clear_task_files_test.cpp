/*
 * Checks what ClearTaskFiles deletes, using real files on disk. A test lays out files in a fresh
 * TempDir, calls ClearTaskFiles once per layout and looks at which paths remain. The save
 * directory is a child of the TempDir, so resume and torrent files, and a file that must not be
 * reached, can sit beside it. The first flag asks for the data to go and the second for the meta
 * files. The name picks the data, and the flag after it says whether the task was stored as parts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KVBTSession.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace TQ {
namespace {

using testing::TempDir;
using testing::WriteFile;

bool Exists(const std::string& p) {
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // present. Plain fs::exists would report it as deleted.
    return fs::exists(fs::symlink_status(p));
}

TEST(ClearTaskFiles, PartialFilesInTheSaveDirectory) {
    struct Case {
        const char* file;
        bool deleted;
    };
    // None of these matches the task's name, so the ending alone decides. A name goes if it ends
    // in .kvz in either case, or in lowercase .kvz plus .part and zero or more digits. So
    // a.kvz.PART7 goes, while a.KVZ.part3 and a.kvz.part1x stay.
    const Case cases[] = {
        {"a.kvz", true},           {"a.KVZ", true},       {"a.kvz.part12", true},
        {"a.kvz.part", true},      {"a.kvz.PART7", true}, {"a.kvz.part1x", false},
        {"a.KVZ.part3", false},    {"a.kvzz", false},     {"a.part3", false},
        {"b.kvz.kvz.part9", true}, {"keep.txt", false},
    };
    TempDir dir;
    std::string save = dir / "save";
    fs::create_directories(save + "/task");
    for (const Case& c : cases)
        WriteFile(save + "/" + c.file, "x");
    WriteFile(save + "/task/inner.bin", "x");

    ClearTaskFiles(true, false, save, "task/inner.bin", false, "", "");

    for (const Case& c : cases) {
        EXPECT_EQ(!Exists(save + "/" + c.file), c.deleted) << c.file;
    }
    EXPECT_FALSE(Exists(save + "/task")) << "the task's top directory goes with everything in it";
    EXPECT_TRUE(Exists(save)) << "still holds other files";
}

// In a save directory that several tasks share, "x.part1" is another task's file unless x was
// stored as parts.
TEST(ClearTaskFiles, PartsOfTheNameGoOnlyForASplitTask) {
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split task" : "plain task");
        TempDir dir;
        std::string save = dir / "save";
        fs::create_directories(save);
        // Both rounds start from the same files, so a different outcome can come only from the
        // split flag.
        for (const char* f : {"x", "x.part0", "x.part1", "x.part", "x.part1a", "xy.part1"})
            WriteFile(save + "/" + f, "x");
        ClearTaskFiles(true, false, save, "x", split, "", "");
        EXPECT_FALSE(Exists(save + "/x"));
        EXPECT_EQ(Exists(save + "/x.part0"), !split);
        EXPECT_EQ(Exists(save + "/x.part1"), !split);
        // These three stay in both rounds: .part needs a digit here, unlike a.kvz.part above, a
        // letter after the digits spoils the match, and xy is another name.
        EXPECT_TRUE(Exists(save + "/x.part"));
        EXPECT_TRUE(Exists(save + "/x.part1a"));
        EXPECT_TRUE(Exists(save + "/xy.part1"));
    }
}

TEST(ClearTaskFiles, TheResumeFileGoesThroughTheGivenRemover) {
    TempDir dir;
    std::string save = dir / "save";
    fs::create_directories(save);
    WriteFile(dir / "t.resume", "r");
    WriteFile(dir / "t.torrent", "t");
    std::vector<std::string> removed;
    // The remover only records its argument, so a resume file that is gone afterwards was deleted
    // by ClearTaskFiles itself. The torrent file is not handed to the remover.
    ClearTaskFiles(true, true, save, "f", false, dir / "t.resume", dir / "t.torrent",
                   [&](const std::string& path) { removed.push_back(path); });
    EXPECT_EQ(removed, std::vector<std::string>{dir / "t.resume"});
    EXPECT_TRUE(Exists(dir / "t.resume")) << "deleted behind the remover's back";
    EXPECT_FALSE(Exists(dir / "t.torrent"));
}

TEST(ClearTaskFiles, MetaFilesAndTheEmptySaveDirectory) {
    TempDir dir;
    std::string save = dir / "save";
    fs::create_directories(save);
    WriteFile(save + "/single.bin", "x");
    WriteFile(dir / "t.resume", "r");
    WriteFile(dir / "t.torrent", "t");

    // With no remover given, ClearTaskFiles deletes the resume file itself.
    ClearTaskFiles(true, true, save, "single.bin", false, dir / "t.resume", dir / "t.torrent");

    EXPECT_FALSE(Exists(save + "/single.bin"));
    EXPECT_FALSE(Exists(dir / "t.resume"));
    EXPECT_FALSE(Exists(dir / "t.torrent"));
    EXPECT_FALSE(Exists(save)) << "left empty, so removed";
}

TEST(ClearTaskFiles, MetaFilesStayUnlessAsked) {
    TempDir dir;
    std::string save = dir / "save";
    fs::create_directories(save);
    WriteFile(save + "/f", "x");
    WriteFile(dir / "t.resume", "r");
    ClearTaskFiles(false, false, save, "f", false, dir / "t.resume", dir / "t.torrent");
    EXPECT_TRUE(Exists(save + "/f"));
    EXPECT_TRUE(Exists(dir / "t.resume"));
}

// Names that would reach the save directory itself or outside it delete no data, but meta
// files still go when asked.
TEST(ClearTaskFiles, UnsafeOrEmptyNamesDeleteNoData) {
    // The names cover an empty one, absolute ones with either slash, climbs out by "..", also
    // after entering the existing sub, and names whose first component is the save directory
    // itself.
    const char* names[] = {"",  "/etc", "\\x",    "../outside", "sub/../../outside",
                           ".", "./x",  "a/../.."};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        std::string save = dir / "save";
        fs::create_directories(save + "/sub");
        WriteFile(save + "/a.kvz", "x");
        WriteFile(save + "/sub/f", "x");
        // "../outside" and "sub/../../outside" both resolve to this file.
        WriteFile(dir / "outside", "x");
        WriteFile(dir / "t.resume", "r");

        // The split flag is on to allow the widest deletion. Even a.kvz, which goes along with a
        // valid name, has to stay.
        ClearTaskFiles(true, true, save, name, true, dir / "t.resume", "");

        EXPECT_TRUE(Exists(save + "/a.kvz"));
        EXPECT_TRUE(Exists(save + "/sub/f"));
        EXPECT_TRUE(Exists(dir / "outside"));
        EXPECT_FALSE(Exists(dir / "t.resume"));
    }
}

TEST(ClearTaskFiles, BackslashNameUsesItsFirstComponent) {
    TempDir dir;
    std::string save = dir / "save";
    fs::create_directories(save + "/top/deeper");
    WriteFile(save + "/top/deeper/f", "x");
    WriteFile(save + "/other", "x");
    // The literal is top\deeper\f. The backslashes must be taken as separators, or no entry of
    // that name would be found and top would stay.
    ClearTaskFiles(true, false, save, "top\\deeper\\f", false, "", "");
    EXPECT_FALSE(Exists(save + "/top"));
    EXPECT_TRUE(Exists(save + "/other"));
}

TEST(ClearTaskFiles, MissingSaveDirectoryIsNoError) {
    TempDir dir;
    ClearTaskFiles(true, true, dir / "nothing-here", "x", false, dir / "no.resume",
                   dir / "no.torrent");
    EXPECT_TRUE(Exists(dir.path()));
}

}  // namespace
}  // namespace TQ
