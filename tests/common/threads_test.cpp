/*
 * Runs real threads against the thread, lock and worker-list classes and checks their effects from
 * the test thread. Events and atomics carry results between threads. Where something must not
 * happen, a short sleep gives a wrong implementation time to show itself. The worker tests share
 * CountingTasks, whose flags steer what a run of the work does; they queue work, open the worker
 * and poll its counter until kWait runs out.
 */
#include <gtest/gtest.h>

#include "Net.h"

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

#include "KVBaseEvent.h"
#include "KVMutex.h"
#include "KVTaskList.h"
#include "KVThread.h"

namespace TQ {
namespace {

constexpr std::chrono::seconds kWait{10};

TEST(KVThread, StartRunsOnceAndTimeJoinWaitsForTheEnd) {
    KVBaseEvent release;
    // The event has to stay signalled after Set: the second run below waits on it again, and
    // nothing sets it a second time.
    ASSERT_EQ(release.Create(true, false), 0);
    std::atomic<int> runs{0};
    KVThread t([&] {
        ++runs;
        release.TimeLock(KVBaseEvent::kInfinite);
    });
    EXPECT_FALSE(t.IsRunning());
    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(t.Start());  // already running
    // This bounded wait must time out, because the procedure is blocked on `release` until the Set
    // below.
    EXPECT_FALSE(t.TimeJoin(20));
    release.Set();
    EXPECT_TRUE(t.TimeJoin(KVThread::kInfinite));
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(runs.load(), 1);
    // A finished thread can run again.
    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(t.TimeJoin(KVThread::kInfinite));
    EXPECT_EQ(runs.load(), 2);
}

TEST(KVThread, ProcedureWithArgument) {
    int value = 0;
    KVThread t([](void* arg) { *static_cast<int*>(arg) = 42; }, &value);
    ASSERT_TRUE(t.Start());
    // The join orders the thread's write before the read below, so a plain int is enough.
    ASSERT_TRUE(t.TimeJoin(KVThread::kInfinite));
    EXPECT_EQ(value, 42);
}

// An exception must not leave a thread procedure: it would end the process.
TEST(KVThread, AnExceptionEndsOnlyTheProcedure) {
    KVThread thread([] { throw std::bad_alloc(); });
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.TimeJoin(KVThread::kInfinite));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(thread.Start()) << "and it can run again";
    EXPECT_TRUE(thread.TimeJoin(KVThread::kInfinite));
}

TEST(KVMutexLock, DetachUnlocksEarlyAndTheLockIsReentrant) {
    KVMutex m;
    std::atomic<bool> got{false};
    {
        KVMutexLock outer(m);
        KVMutexLock inner(m);  // same thread again
        // Two holds become one, so the other thread must still block on the mutex.
        inner.Detach();
        std::thread other([&] {
            KVMutexLock l(m);
            got = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(got.load());  // still held by `outer`
        // The last hold has to go before the join, or the two threads would wait for each other.
        outer.Detach();
        other.join();
    }
    EXPECT_TRUE(got.load());
}

class CountingTasks : public KVTaskList {
public:
    CountingTasks() : KVTaskList(1) {}
    // The worker calls DoWork on this object, so it is stopped here, while `done` and the flags
    // still exist. By the time the base destructor runs they are gone.
    ~CountingTasks() override { CloseTaskThread(kInfinite); }
    std::atomic<int> done{0};
    std::atomic<bool> exit_after_each{false};
    std::atomic<bool> throw_next{false};

protected:
    void DoWork() override {
        // The exchange clears the flag as it reads it, so one run throws and the next one works.
        // The throwing run is not counted.
        if (throw_next.exchange(false))
            throw std::runtime_error("work failed");
        ++done;
        if (exit_after_each)
            ExitTaskThread();
    }
};

TEST(KVTaskList, RunsOnceForEachWorkItem) {
    CountingTasks tasks;
    ASSERT_TRUE(tasks.OpenTaskThread());
    for (int i = 0; i < 5; ++i)
        tasks.AddOneWork();
    ASSERT_TRUE(testing::WaitUntil([&] { return tasks.done == 5; }, kWait));
    // Leaves time for a surplus sixth run to show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(tasks.done.load(), 5);
}

TEST(KVTaskList, ExitFromWorkEndsTheWorkerAndOpenStartsANewOne) {
    CountingTasks tasks;
    tasks.exit_after_each = true;
    tasks.AddOneWork();
    tasks.AddOneWork();
    ASSERT_TRUE(tasks.OpenTaskThread());
    ASSERT_TRUE(testing::WaitUntil([&] { return !tasks.IsTaskThreadRunning(); }, kWait));
    EXPECT_EQ(tasks.done.load(), 1);  // the second item waits for the next worker
    ASSERT_TRUE(tasks.OpenTaskThread());
    // Both conditions are needed, as `done` reaches 2 before the worker has ended.
    ASSERT_TRUE(
        testing::WaitUntil([&] { return tasks.done == 2 && !tasks.IsTaskThreadRunning(); }, kWait));
}

TEST(KVTaskList, WorkThatThrowsDoesNotEndTheWorker) {
    CountingTasks tasks;
    tasks.throw_next = true;
    ASSERT_TRUE(tasks.OpenTaskThread());
    tasks.AddOneWork();
    tasks.AddOneWork();
    // Two items give a count of 1: the first throws before counting, and the second shows that the
    // worker lived on.
    ASSERT_TRUE(testing::WaitUntil([&] { return tasks.done == 1; }, kWait));
    EXPECT_TRUE(tasks.IsTaskThreadRunning());
}

TEST(KVTaskList, CloseFinishesQueuedWork) {
    CountingTasks tasks;
    for (int i = 0; i < 3; ++i)
        tasks.AddOneWork();
    ASSERT_TRUE(tasks.OpenTaskThread());
    // Three items were queued before a worker existed, so the close has to let the worker drain
    // them before it returns.
    EXPECT_TRUE(tasks.CloseTaskThread(KVTaskList::kInfinite));
    EXPECT_EQ(tasks.done.load(), 3);
    EXPECT_FALSE(tasks.IsTaskThreadRunning());
}

}  // namespace
}  // namespace TQ
