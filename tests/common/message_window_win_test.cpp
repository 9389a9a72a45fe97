/*
 * Puts a real hidden Win32 window behind the port and checks it through the system API. A message
 * sent from another thread reaches the handler while this thread is inside PeekMessage; a posted
 * one is returned by PeekMessage and needs DispatchMessage. Windows ties a window to its creating
 * thread, so the thread that calls Create must also do the pumping.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KVMessagePort.h"
#include "KVMessageWindow.h"
#include "KVShellUtils.h"

namespace TQ {
namespace {

class RecordingWindow : public KVMessageWindow {
public:
    const char* WindowClassName() const override { return "RereridazeTestWnd"; }
    uint32_t ClassStyle() const override { return 3; }
    intptr_t HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
        // Creation and other system messages arrive here too; recording just these three kinds
        // keeps the counts in the tests exact.
        if (message == WM_CLOSE || message == WM_QUERYENDSESSION || message == WM_APP + 1)
            seen.push_back({message, wparam, lparam});
        // The base class's answer is returned, so the tests see its real handling: WM_CLOSE leaves
        // the window alive and WM_QUERYENDSESSION gives TRUE.
        return KVMessageWindow::HandleMessage(message, wparam, lparam);
    }
    std::vector<KVMessage> seen;
};

// Pumps like the daemon's main loop until `done` or about five seconds.
template <class Done>
bool Pump(KVMessagePort& port, Done done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        KVMessage m;
        // The peek matters even when it returns false, because sent messages are handled inside
        // it.
        while (port.PeekMessage(m))
            port.DispatchMessage(m);
        Sleep(10);
    }
    return done();
}

TEST(KVMessageWindowWin, HiddenTopLevelWindowFoundByItsClass) {
    KVMessagePort port;
    RecordingWindow window;
    ASSERT_TRUE(window.Create(port)) << GetLastError();
    const HWND hwnd = reinterpret_cast<HWND>(window.GetHWND());
    // FindWindowW searches top-level windows, so a hit also rules out a child window.
    EXPECT_EQ(FindWindowW(L"RereridazeTestWnd", nullptr), hwnd);
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(GetParent(hwnd), nullptr);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    // Comparing with the whole mask fails if even one of its bits is missing.
    EXPECT_EQ(style & 0x060F0000u, 0x060F0000u);
    EXPECT_EQ(GetClassLongW(hwnd, GCL_STYLE), 3u);
    for (uint32_t msg : {0x4Au, 0x10u, 0x11u, 0x16u})
        EXPECT_TRUE(KVShellUtils::AllowMeesageForNT6(true, msg)) << msg;
}

TEST(KVMessageWindowWin, SentAndPostedMessagesReachTheHandlerAndCloseKeepsTheWindow) {
    KVMessagePort port;
    RecordingWindow window;
    ASSERT_TRUE(window.Create(port));
    const HWND hwnd = reinterpret_cast<HWND>(window.GetHWND());

    // Sent from another thread, as a front-end's SendMessage: handled inside the peek.
    std::atomic<LRESULT> query_result{-1};
    // SendMessageW blocks until the pump has handled the message, so WM_CLOSE is recorded before
    // WM_QUERYENDSESSION is sent.
    std::thread sender([&] {
        SendMessageW(hwnd, WM_CLOSE, 0x820, 1);
        query_result = SendMessageW(hwnd, WM_QUERYENDSESSION, 0, 0);
    });
    // Not an ASSERT: returning here would destroy a joinable std::thread, which terminates the
    // process.
    EXPECT_TRUE(Pump(port, [&] { return window.seen.size() >= 2; }));
    // The second record can appear before query_result is stored, so the result is read after the
    // join.
    sender.join();
    ASSERT_EQ(window.seen.size(), 2u);
    EXPECT_EQ(window.seen[0].message, static_cast<uint32_t>(WM_CLOSE));
    EXPECT_EQ(window.seen[0].wparam, 0x820u);
    EXPECT_EQ(window.seen[0].lparam, 1);
    EXPECT_EQ(window.seen[1].message, static_cast<uint32_t>(WM_QUERYENDSESSION));
    EXPECT_EQ(query_result.load(), TRUE);  // the system's default: the session may end
    EXPECT_TRUE(IsWindow(hwnd));

    // Posted: comes out of the queue and is dispatched to the window.
    ASSERT_TRUE(PostMessageW(hwnd, WM_CLOSE, 0x820, 0));
    ASSERT_TRUE(Pump(port, [&] { return window.seen.size() >= 3; }));
    EXPECT_EQ(window.seen[2].lparam, 0);
    EXPECT_TRUE(IsWindow(hwnd));
}

TEST(KVMessageWindowWin, ThreadMessagesGoToThePortsWindow) {
    KVMessagePort port;
    RecordingWindow window;
    ASSERT_TRUE(window.Create(port));
    // A thread message names no window, and the system's own dispatch would drop it; the port has
    // to route it to its window.
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP + 1, 5, 6));
    KVMessage m;
    ASSERT_TRUE(port.PeekMessage(m));
    EXPECT_EQ(m.message, static_cast<uint32_t>(WM_APP + 1));
    EXPECT_EQ(m.hwnd, 0u);
    port.DispatchMessage(m);
    ASSERT_EQ(window.seen.size(), 1u);
    EXPECT_EQ(window.seen[0].wparam, 5u);
}

TEST(KVMessageWindowWin, DestroyedWithItsObject) {
    KVMessagePort port;
    HWND hwnd = nullptr;
    {
        RecordingWindow window;
        ASSERT_TRUE(window.Create(port));
        hwnd = reinterpret_cast<HWND>(window.GetHWND());
        ASSERT_TRUE(IsWindow(hwnd));
    }
    EXPECT_FALSE(IsWindow(hwnd));
    KVMessage m;
    while (port.PeekMessage(m))
        EXPECT_EQ(port.DispatchMessage(m), 0);
}

}  // namespace
}  // namespace TQ
