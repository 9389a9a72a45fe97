/*
 * Feeds window messages to a KVREReridazeMsgWnd attached to an initialised app and checks which of
 * them request an exit, and with what reason. Each case gets a new app, and the request is
 * observed from outside through the exit event opened by name, then through Run returning 0.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <string>

#include "KVBaseEvent.h"
#include "KVREReridazeApp.h"
#include "KVREReridazeMsgWnd.h"
#include "Net.h"
#include "TempDir.h"

namespace TQ {
namespace {

// Reason 0 appears both for ignored messages and for the end-session query, so the reason alone
// cannot tell whether an exit was requested; exits carries that.
struct Case {
    const char* name;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
    bool exits;
    uint32_t reason;
};

constexpr std::array<Case, 7> kCases{{
    {"upgrade", 0x10, 0x820, 1, true, 5},
    {"uninstall", 0x10, 0x820, 0, true, 6},
    {"uninstall, other lParam", 0x10, 0x820, 7, true, 6},
    {"close with another wParam", 0x10, 0, 1, false, 0},
    {"close with a near wParam", 0x10, 0x821, 1, false, 0},
    {"end-session query", 0x11, 0, 0, true, 0},
    {"copy data", 0x4A, 0x820, 1, false, 0},
}};

TEST(KVREReridazeMsgWnd, ExitMessagesRequestExitWithTheirReason) {
    testing::TempDir dir;
    const std::string range = std::to_string(testing::FreeTcpPort()) + "-65535";
    setenv("RERERIDAZE_PORT_RANGE", range.c_str(), 1);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        KVREReridazeApp app;
        ASSERT_EQ(app.Init({"rereridaze", "-runtime", dir / "rt.xml"}), 0);
        // Opened after Init, since the name comes from the runtime info and the event has to exist
        // by then.
        KVBaseEvent exit_event;
        ASSERT_EQ(exit_event.Open(app.runtime_info().exit_event), 0);

        KVREReridazeMsgWnd wnd(&app);
        EXPECT_STREQ(wnd.WindowClassName(), "TQREReridazeMsgWnd");
        EXPECT_EQ(wnd.ClassStyle(), 3u);
        EXPECT_EQ(wnd.HandleMessage(c.message, c.wparam, c.lparam), 0);
        EXPECT_EQ(exit_event.TimeLock(0) == 0, c.exits);
        EXPECT_EQ(app.exit_reason(), c.reason);
        // The loop ends at once on a requested exit, with code 0.
        if (c.exits) {
            EXPECT_EQ(app.Run(), 0);
        }
        app.Uninit();
    }
    unsetenv("RERERIDAZE_PORT_RANGE");
}

TEST(KVREReridazeMsgWnd, CustomHookLeavesMessagesUnhandled) {
    KVREReridazeMsgWnd wnd(nullptr);
    // Starts as true so that the check below proves the hook cleared it. The null app shows that
    // the hook works without one.
    bool handled = true;
    EXPECT_EQ(wnd.CustomMessageHook(0x10, 0x820, 1, handled), 0);
    EXPECT_FALSE(handled);
}

}  // namespace
}  // namespace TQ
