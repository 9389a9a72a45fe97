// The resume-file writer: newest bytes win, a deletion is never undone by an earlier write,
// callbacks run once the file is on disk, and nothing queued is lost at exit.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HeldWrites.h"
#include "KVResumeWriter.h"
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

}  // namespace
}  // namespace TQ
