// Files on Windows: UTF-8 names reach the wide calls, replacement keeps attributes and waits out a
// reader, and the temporaries of dead writers are found by their process ids.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "KVFileName.h"
#include "KVFilePathUtils.h"
#include "KVFileSystemUtils.h"
#include "KVWideString_win.h"
#include "TempDir.h"
#include "WinProcess.h"

namespace TQ {
namespace {

class FilesWinTest : public ::testing::Test {
protected:
    TQ::testing::TempDir tmp_;
    const std::string dir_ = tmp_.path();
};

// A front-end passes "-runtime C:\\dir\\runtime.xml": the seed list goes beside it.
TEST(KVFileNameWin, BackslashesSeparateToo) {
    EXPECT_EQ(KVFileName::GetDirectory("C:\\dir\\runtime.xml"), "C:\\dir");
    EXPECT_EQ(KVFileName::GetFileName("C:\\dir/sub\\runtime.xml"), "runtime.xml");
    EXPECT_EQ(KVFileName::JoinFileName("C:\\dir\\", "seeds.pb"), "C:\\dir\\seeds.pb");
    EXPECT_EQ(KVFileName::JoinFileName("C:\\dir", "\\seeds.pb"), "C:\\dir\\seeds.pb");
    EXPECT_EQ(KVFileName::JoinFileName("C:\\dir", "seeds.pb"), "C:\\dir/seeds.pb");
}

TEST_F(FilesWinTest, Utf8NamesAreWideNamesOnDisk) {
    const std::string name = "caf\xC3\xA9-\xE4\xB8\xAD.pb";  // "café-中.pb"
    const std::string path = dir_ + "/" + name;
    ASSERT_TRUE(KVFileSystemUtils::WriteFileAtomic(path, "12345"));
    const std::wstring wide = KVWide::FromUtf8(dir_) + L"/caf\u00e9-\u4e2d.pb";
    EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
    std::string text;
    ASSERT_TRUE(KVFileSystemUtils::ReadWholeFile(path, text));
    EXPECT_EQ(text, "12345");
    EXPECT_EQ(KVFileSystemUtils::GetFileSize(path), 5);
    ASSERT_TRUE(KVFileSystemUtils::ReadRegularFile(path, 5, text));
    EXPECT_FALSE(KVFileSystemUtils::ReadRegularFile(path, 4, text));
    EXPECT_FALSE(KVFileSystemUtils::ReadRegularFile(dir_, 100, text));  // a folder
}

TEST_F(FilesWinTest, ReplacingKeepsTheAttributesReadOnlyIncluded) {
    const std::string path = dir_ + "/seeds.pb";
    ASSERT_TRUE(KVFileSystemUtils::WriteFileAtomic(path, "old"));
    ASSERT_TRUE(KVFileSystemUtils::SetReadOnly(path, true));
    ASSERT_TRUE(KVFileSystemUtils::WriteFileAtomic(path, "new"));
    EXPECT_TRUE(KVFileSystemUtils::IsReadOnly(path));
    std::string text;
    ASSERT_TRUE(KVFileSystemUtils::ReadWholeFile(path, text));
    EXPECT_EQ(text, "new");
    ASSERT_TRUE(KVFileSystemUtils::SetReadOnly(path, false));
    EXPECT_FALSE(KVFileSystemUtils::IsReadOnly(path));
    std::vector<std::string> files;
    KVFilePathUtils::GetAllSons(dir_, files);
    EXPECT_EQ(files.size(), 1u) << "no temporary left beside the file";
    // a folder in the way is not replaced
    ASSERT_TRUE(KVFilePathUtils::CreateDirectories(dir_ + "/busy"));
    EXPECT_FALSE(KVFileSystemUtils::WriteFileAtomic(dir_ + "/busy", "x"));
}

// A front-end reading the runtime descriptor holds it open the way the C library opens files,
// without FILE_SHARE_DELETE, and a file open so cannot be replaced. A short hold is waited out; a
// hold that does not end fails the write and leaves the old file whole.
TEST_F(FilesWinTest, AReaderHoldingTheFileDelaysTheReplacement) {
    const struct {
        const char* name;
        bool replaced;  // the reader closes the file after a short while, or only afterwards
    } cases[] = {
        {"a short read", true},
        {"a reader that stays", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ + "/runtime.xml";
        ASSERT_TRUE(KVFileSystemUtils::WriteFileAtomic(path, "old"));
        FILE* reader = _wfopen(KVWide::FromUtf8(path).c_str(), L"rb");
        ASSERT_NE(reader, nullptr);
        std::thread release;
        if (c.replaced) {
            release = std::thread([reader] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::fclose(reader);
            });
        }
        EXPECT_EQ(KVFileSystemUtils::WriteFileAtomic(path, "new"), c.replaced);
        if (release.joinable())
            release.join();
        else
            std::fclose(reader);
        std::string text;
        ASSERT_TRUE(KVFileSystemUtils::ReadWholeFile(path, text));
        EXPECT_EQ(text, c.replaced ? "new" : "old");
        std::vector<std::string> files;
        KVFilePathUtils::GetAllSons(dir_, files);
        EXPECT_EQ(files.size(), 1u) << "no temporary left beside the file";
    }
}

TEST_F(FilesWinTest, StaleTemporariesOfGoneProcessesAreRemoved) {
    const std::string path = dir_ + "/seeds.pb";
    // A living process: a helper that waits.
    std::wstring cmd = KVWide::FromUtf8(testing::Probe("sleep 60000"));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    const std::string own = path + ".rrz-tmp-" + std::to_string(GetCurrentProcessId()) + "-a";
    const std::string gone = path + ".rrz-tmp-4000000000-b";
    const std::string living = path + ".rrz-tmp-" + std::to_string(pi.dwProcessId) + "-c";
    const std::string unrelated = path + ".rrz-tmp-x-d";
    for (const std::string& f : {own, gone, living, unrelated})
        ASSERT_TRUE(KVFileSystemUtils::WriteFileAtomic(f, "t"));
    EXPECT_EQ(KVFileSystemUtils::RemoveStaleTemporaries(path), 2);
    EXPECT_FALSE(KVFilePathUtils::FileExists(own));
    EXPECT_FALSE(KVFilePathUtils::FileExists(gone));
    EXPECT_TRUE(KVFilePathUtils::FileExists(living));
    EXPECT_TRUE(KVFilePathUtils::FileExists(unrelated));
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(KVFileSystemUtils::RemoveStaleTemporaries(path), 1);
}

}  // namespace
}  // namespace TQ
