/*
 * Runs the port where POSIX signals stand in for window messages. A blocked signal stays pending
 * until PeekMessage turns it into a message, and DispatchMessage passes that to the window created
 * on the port and returns the handler's result.
 */
#include "KVMessagePort.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <vector>

#include "KVMessageWindow.h"

namespace TQ {
namespace {

class RecordingWindow : public KVMessageWindow {
public:
    const char* WindowClassName() const override { return "Recording"; }
    intptr_t HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
        seen.push_back({message, wparam, lparam});
        // Nonzero, so a dispatch result of 7 shows that this handler ran.
        return 7;
    }
    std::vector<KVMessage> seen;
};

TEST(KVMessagePort, SignalsArriveAsWindowMessages) {
    // Has to come before the first raise, since the default action of SIGTERM would end the test
    // process.
    ASSERT_TRUE(KVMessagePort::BlockSignals());
    KVMessagePort port;
    RecordingWindow window;
    ASSERT_TRUE(window.Create(port));
    EXPECT_EQ(window.GetHWND(), port.Handle());

    struct Case {
        int signal;
        uint32_t message;
        uintptr_t wparam;
        intptr_t lparam;
    };
    constexpr std::array<Case, 4> kCases{{
        {SIGTERM, 0x11, 0, 0},
        {SIGUSR1, 0x10, 0x820, 1},
        {SIGUSR2, 0x10, 0x820, 0},
        {SIGINT, KVMessagePort::kMsgInterrupt, 0, 0},
    }};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.signal);
        KVMessage m;
        // An empty port here means the previous round's signal was consumed and the next message
        // belongs to this one.
        EXPECT_FALSE(port.PeekMessage(m));
        ASSERT_EQ(raise(c.signal), 0);  // blocked: it waits on the port
        ASSERT_TRUE(port.PeekMessage(m));
        EXPECT_EQ(m.message, c.message);
        EXPECT_EQ(m.wparam, c.wparam);
        EXPECT_EQ(m.lparam, c.lparam);
        EXPECT_EQ(port.DispatchMessage(m), 7);
        ASSERT_FALSE(window.seen.empty());
        EXPECT_EQ(window.seen.back().message, c.message);
    }
}

TEST(KVMessagePort, DispatchWithoutWindowDoesNothing) {
    KVMessagePort port;
    {
        // The window dies with this block while the port lives on, so the dispatch below has no
        // handler to call.
        RecordingWindow gone;
        gone.Create(port);
    }
    EXPECT_EQ(port.DispatchMessage({0x10, 0x820, 1}), 0);
}

}  // namespace
}  // namespace TQ
