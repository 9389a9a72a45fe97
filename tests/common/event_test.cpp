/*
 * Checks KVBaseEvent on POSIX: manual and automatic reset, waking another thread or process, and
 * the life of the shared-memory object behind a named event. An event must be made by Create or
 * attached by Open before use. TimeLock returns 0 when signalled, 1 on time-out and -1 without an
 * event, while Create and Open return 0 or an error code.
 */
#include "KVBaseEvent.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace TQ {
namespace {

// The process ID keeps names of test runs going on at the same time apart.
std::string UniqueName(const char* role) {
    return "TQRERERIDAZE_EVENT_TEST_" + std::string(role) + "_" + std::to_string(getpid());
}

TEST(KVBaseEvent, UncreatedEventFailsEveryOperation) {
    KVBaseEvent e;
    EXPECT_FALSE(e.IsCreated());
    EXPECT_EQ(e.TimeLock(0), -1);
    EXPECT_FALSE(e.Set());
}

TEST(KVBaseEvent, ManualResetStaysSignalledAutoResetIsConsumedByOneWait) {
    KVBaseEvent manual;
    KVBaseEvent automatic;
    ASSERT_EQ(manual.Create(true, false), 0);
    ASSERT_EQ(automatic.Create(false, false), 0);
    EXPECT_EQ(manual.TimeLock(0), 1);
    EXPECT_EQ(automatic.TimeLock(0), 1);

    manual.Set();
    automatic.Set();
    EXPECT_EQ(manual.TimeLock(0), 0);
    EXPECT_EQ(manual.TimeLock(0), 0);
    EXPECT_EQ(automatic.TimeLock(0), 0);
    // The wait before this one used up the signal, so this one runs into its 10 ms limit.
    EXPECT_EQ(automatic.TimeLock(10), 1);

    manual.Reset();
    EXPECT_EQ(manual.TimeLock(10), 1);

    KVBaseEvent initially_set;
    ASSERT_EQ(initially_set.Create(true, true), 0);
    EXPECT_EQ(initially_set.TimeLock(0), 0);
}

TEST(KVBaseEvent, WaitWakesWhenAnotherThreadSets) {
    KVBaseEvent e;
    ASSERT_EQ(e.Create(false, false), 0);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        e.Set();
    });
    // The delay in the setter makes it likely that this wait has begun before Set; a Set that came
    // first would be kept and still end it.
    EXPECT_EQ(e.TimeLock(KVBaseEvent::kInfinite), 0);
    setter.join();
}

TEST(KVBaseEvent, NamedEventIsSharedWithAnotherProcess) {
    const std::string name = UniqueName("SHARED");
    KVBaseEvent e;
    ASSERT_EQ(e.Create(true, false, name), 0);
    EXPECT_EQ(e.Name(), name);

    // The child waits; the parent sets: the wake must cross the process boundary.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KVBaseEvent other;
        // The child leaves through _exit so that it does not run the parent's exit handlers or the
        // remaining tests. Its code tells the failures apart: 2 for a failed Open, 1 for a wait
        // that was not signalled.
        if (other.Open(name) != 0)
            _exit(2);
        _exit(other.TimeLock(10000) == 0 ? 0 : 1);
    }
    // Gives the child time to start waiting. The result does not hang on it: a manual-reset event
    // stays set, so a late child still sees the signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    e.Set();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(KVBaseEvent, CreatorCloseRemovesTheNameButOpenersDoNot) {
    const std::string name = UniqueName("CLOSE");
    KVBaseEvent owner;
    ASSERT_EQ(owner.Create(true, false, name), 0);
    {
        // Goes out of scope at once; the Open that follows shows that the name outlived this
        // opener.
        KVBaseEvent opener;
        ASSERT_EQ(opener.Open(name), 0);
    }
    KVBaseEvent again;
    EXPECT_EQ(again.Open(name), 0);
    again.Close();

    KVBaseEvent holder;
    ASSERT_EQ(holder.Open(name), 0);
    owner.Close();
    // With the owner closed, the name can no longer be opened although holder is still attached.
    EXPECT_EQ(again.Open(name), ENOENT);
    // A holder keeps a working event after the name is gone.
    EXPECT_TRUE(holder.Set());
    EXPECT_EQ(holder.TimeLock(0), 0);
}

TEST(KVBaseEvent, OpenFailsForMissingOrForeignObjects) {
    KVBaseEvent e;
    EXPECT_EQ(e.Open(UniqueName("MISSING")), ENOENT);
    EXPECT_FALSE(e.IsCreated());

    // A shared-memory object that is not an event is refused.
    const std::string name = UniqueName("FOREIGN");
    // 64 zero bytes under the event's name, with a leading slash as shm_open expects.
    const int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64), 0);
    close(fd);
    EXPECT_NE(e.Open(name), 0);
    shm_unlink(("/" + name).c_str());
}

TEST(KVBaseEvent, CreateReplacesAStaleObjectButFailsOnOneItCannotRemove) {
    const std::string name = UniqueName("STALE");
    {
        // Left behind as by a killed process: an object nobody will unlink.
        const int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 64), 0);
        close(fd);
    }
    KVBaseEvent e;
    ASSERT_EQ(e.Create(true, false, name), 0);
    EXPECT_EQ(e.TimeLock(0), 1);  // fresh state, not the stale bytes
    e.Close();

    // On Linux shared-memory objects appear in /dev/shm, so a directory there occupies the event's
    // name, and unlinking does not remove a directory.
    const std::string dir = "/dev/shm/" + UniqueName("BLOCKED");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    KVBaseEvent blocked;
    EXPECT_NE(blocked.Create(true, false, UniqueName("BLOCKED")), 0);
    EXPECT_FALSE(blocked.IsCreated());
    rmdir(dir.c_str());
}

}  // namespace
}  // namespace TQ
