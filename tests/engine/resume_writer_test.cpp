// The resume-file writer: newest bytes win, a deletion is never undone by an earlier write,
// callbacks run once the file is on disk, and nothing queued is lost at exit.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HeldWrites.h"
#include "KVResumeWriter.h"
#include "Net.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace TQ {
namespace {

using testing::ReadFile;
using testing::TempDir;

std::vector<char> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(KVResumeWriter, NewestBytesOfAPathWinAndReplaceQueuedOnes) {
    TempDir dir;
    const std::string gate = dir / "gate.resume";
    const std::string path = dir / "a.resume";
    HeldWrites held(gate);
    KVResumeWriter writer(held.Function());
    writer.Write(gate, Bytes("gate"));
    held.WaitEntered();
    // queued behind the held write: only the last one needs writing
    writer.Write(path, Bytes("first"));
    writer.Write(path, Bytes("second"));
    writer.Write(path, Bytes("third"));
    held.Release();
    writer.WaitFor(path);
    EXPECT_EQ(ReadFile(path), "third");
    writer.Flush();
    EXPECT_EQ(held.writes(), 2);
}

TEST(KVResumeWriter, RemoveIsNeverFollowedByAnEarlierWrite) {
    struct Case {
        const char* name;
        bool write_in_progress;  // the write has started when Remove comes, else it is queued
    };
    for (const Case& c : {Case{"queued write", false}, Case{"write in progress", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "task.resume";
        testing::WriteFile(path, "on disk before");
        HeldWrites held(c.write_in_progress ? path : dir / "gate.resume");
        KVResumeWriter writer(held.Function());
        if (!c.write_in_progress)
            writer.Write(dir / "gate.resume", Bytes("gate"));
        writer.Write(path, Bytes("late"));
        held.WaitEntered();
        std::atomic<bool> removed{false};
        std::thread remover([&] {
            writer.Remove(path);
            removed = true;
        });
        if (c.write_in_progress) {
            // Remove waits for the write that has begun
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(removed.load());
        }
        held.Release();
        remover.join();
        EXPECT_FALSE(fs::exists(path));
        writer.Flush();
        EXPECT_FALSE(fs::exists(path)) << "a write queued before the deletion came back";
    }
}

TEST(KVResumeWriter, CallbacksRunOnceTheirBytesOrNewerOnesAreOnDisk) {
    TempDir dir;
    const std::string gate = dir / "gate.resume";
    const std::string path = dir / "a.resume";
    HeldWrites held(gate);
    KVResumeWriter writer(held.Function());
    writer.Write(gate, Bytes("gate"));
    held.WaitEntered();
    std::mutex m;
    std::vector<std::string> seen;
    auto record = [&] {
        std::lock_guard<std::mutex> lock(m);
        seen.push_back(ReadFile(path));
    };
    writer.Write(path, Bytes("old"), record);
    writer.Write(path, Bytes("new"), record);
    held.Release();
    writer.Flush();
    EXPECT_EQ(seen, (std::vector<std::string>{"new", "new"}));
}

TEST(KVResumeWriter, CallbackOfAWriteReplacedByARemovalStillRuns) {
    TempDir dir;
    const std::string gate = dir / "gate.resume";
    const std::string path = dir / "a.resume";
    HeldWrites held(gate);
    KVResumeWriter writer(held.Function());
    writer.Write(gate, Bytes("gate"));
    held.WaitEntered();
    std::atomic<int> calls{0};
    writer.Write(path, Bytes("bytes"), [&] { ++calls; });
    std::thread remover([&] { writer.Remove(path); });
    held.Release();
    remover.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(fs::exists(path));
}

TEST(KVResumeWriter, DestructionFinishesEveryQueuedWrite) {
    TempDir dir;
    const std::string gate = dir / "gate.resume";
    HeldWrites held(gate);
    std::vector<std::string> paths;
    std::thread release;
    {
        KVResumeWriter writer(held.Function());
        writer.Write(gate, Bytes("gate"));
        held.WaitEntered();
        for (int i = 0; i < 20; ++i) {
            paths.push_back(dir / ("t" + std::to_string(i) + ".resume"));
            writer.Write(paths.back(), Bytes("data " + std::to_string(i)));
        }
        // the destructor is waiting on the held write by the time it is released
        release = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            held.Release();
        });
    }
    release.join();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ReadFile(paths[i]), "data " + std::to_string(i));
}

TEST(KVResumeWriter, AFailedWriteLeavesThePreviousFileAndStillCallsBack) {
    TempDir dir;
    const std::string path = dir / "missing-dir/a.resume";
    KVResumeWriter writer;
    std::atomic<int> calls{0};
    writer.Write(path, Bytes("bytes"), [&] { ++calls; });
    writer.Flush();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(fs::exists(path));
}

// An exception out of a write (or a callback) costs that write only: it is reported, the
// callbacks still run, and the writer goes on with the next; nobody waits for good.
TEST(KVResumeWriter, AWriteThatThrowsIsReportedAndTheWriterGoesOn) {
    TempDir dir;
    const std::string bad = dir / "bad.resume";
    const std::string good = dir / "good.resume";
    KVResumeWriter writer([&](const std::string& path, const std::vector<char>& bytes) {
        if (path == bad)
            throw std::runtime_error("disk on fire");
        return WriteFileAtomically(path, bytes);
    });
    std::atomic<int> calls{0};
    ::testing::internal::CaptureStderr();
    writer.Write(bad, Bytes("lost"), [&] { ++calls; });
    // the callback runs after the write, thrown or not; a writer that stopped never runs it
    ASSERT_TRUE(testing::WaitUntil([&] { return calls.load() == 1; }, std::chrono::seconds(10)))
        << "the writer stopped at the write that threw";
    writer.WaitFor(bad);
    writer.Write(good, Bytes("kept"), [&] {
        ++calls;
        throw std::runtime_error("callback failed");
    });
    writer.Flush();
    writer.Write(good, Bytes("kept again"));
    writer.Remove(bad);
    writer.Flush();
    const std::string debug = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls.load(), 2);
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_EQ(ReadFile(good), "kept again");
    EXPECT_NE(debug.find(bad + ": disk on fire"), std::string::npos) << debug;
    EXPECT_NE(debug.find(good + ": callback failed"), std::string::npos) << debug;
}

}  // namespace
}  // namespace TQ
