/*
 * Checks KVBaseEvent on Windows, mainly against a second process that is started with a command
 * and answers by its exit code. Named events here are kernel objects that last as long as some
 * handle is open, which decides when a name can be opened or created again.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "KVBaseEvent.h"
#include "WinProcess.h"

namespace TQ {
namespace {

std::string UniqueName(const char* role) {
    return "TQRERERIDAZE_EVENT_TEST_" + std::string(role) + "_" +
           std::to_string(GetCurrentProcessId());
}

TEST(KVBaseEventWin, AnotherProcessOpensTheEventByNameAndSetsIt) {
    for (const bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual reset" : "auto reset");
        const std::string name = UniqueName(manual ? "MANUAL" : "AUTO");
        KVBaseEvent e;
        ASSERT_EQ(e.Create(manual, false, name), 0);
        EXPECT_EQ(e.Name(), name);
        EXPECT_EQ(e.TimeLock(0), 1);
        // The probe has exited by the time this returns, so the signal is already there and the
        // next wait needs no time-out.
        ASSERT_EQ(testing::RunAndWait(testing::Probe("set-event " + name)), 0);
        EXPECT_EQ(e.TimeLock(0), 0);
        // auto reset: the wait that saw it consumed it
        EXPECT_EQ(e.TimeLock(0), manual ? 0 : 1);
    }
}

TEST(KVBaseEventWin, TheNameGoesWithTheLastHandle) {
    const std::string name = UniqueName("GONE");
    KVBaseEvent owner;
    ASSERT_EQ(owner.Create(true, false, name), 0);
    EXPECT_EQ(testing::RunAndWait(testing::Probe("is-event " + name)), 0);
    KVBaseEvent holder;
    ASSERT_EQ(holder.Open(name), 0);
    owner.Close();
    // unlike the POSIX back-end, a holder keeps the name alive
    EXPECT_EQ(testing::RunAndWait(testing::Probe("is-event " + name)), 0);
    EXPECT_TRUE(holder.Set());
    holder.Close();
    EXPECT_EQ(testing::RunAndWait(testing::Probe("is-event " + name)), 1);
    KVBaseEvent again;
    EXPECT_EQ(again.Open(name), ENOENT);
}

TEST(KVBaseEventWin, CreateFailsWhileAnotherHolderKeepsTheName) {
    const std::string name = UniqueName("HELD");
    // Made directly through the system, manual-reset and already signalled. Create must refuse the
    // name instead of joining this event, whose state would differ from the one asked for.
    HANDLE other = CreateEventW(nullptr, TRUE, TRUE, KVWide::FromUtf8(name).c_str());
    ASSERT_NE(other, nullptr);
    KVBaseEvent e;
    EXPECT_EQ(e.Create(true, false, name), EEXIST);
    EXPECT_FALSE(e.IsCreated());
    CloseHandle(other);
    EXPECT_EQ(e.Create(true, false, name), 0);
    // Not signalled, unlike the event that held the name before.
    EXPECT_EQ(e.TimeLock(0), 1);  // its own initial state
}

TEST(KVBaseEventWin, WaitReportsTimeOutAndWakesOnSet) {
    KVBaseEvent e;
    ASSERT_EQ(e.Create(false, false), 0);
    EXPECT_EQ(e.TimeLock(20), 1);
    // The thread gets a pointer to the local event, so it has to be waited for before the test
    // returns and destroys it.
    HANDLE setter = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            Sleep(50);
            static_cast<KVBaseEvent*>(p)->Set();
            return 0;
        },
        &e, 0, nullptr);
    ASSERT_NE(setter, nullptr);
    EXPECT_EQ(e.TimeLock(KVBaseEvent::kInfinite), 0);
    WaitForSingleObject(setter, INFINITE);
    CloseHandle(setter);
}

}  // namespace
}  // namespace TQ
