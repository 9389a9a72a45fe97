#include <windows.h>

#include <atomic>

#include "KVMessagePort.h"  // after <windows.h>: it drops two of its macros
#include "KVMessageWindow.h"

namespace TQ {

namespace {

// The thread whose queue receives Ctrl+C; 0 while no port is open.
std::atomic<DWORD> g_port_thread{0};

BOOL WINAPI OnConsoleControl(DWORD type) {
    const DWORD thread = g_port_thread.load();
    if ((type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) || thread == 0)
        return FALSE;
    return PostThreadMessageW(thread, KVMessagePort::kMsgInterrupt, 0, 0);
}

}  // namespace

bool KVMessagePort::BlockSignals() {
    return true;
}

// The window messages are the real ones here; signals do not exist.
bool KVMessagePort::SignalToMessage(int /*signal*/, KVMessage& /*out*/) {
    return false;
}

KVMessagePort::KVMessagePort() = default;

KVMessagePort::~KVMessagePort() {
    if (fd_ >= 0 && g_port_thread.load() == GetCurrentThreadId()) {
        SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
        g_port_thread.store(0);
    }
}

bool KVMessagePort::Open() {
    if (fd_ >= 0)
        return true;
    // The first call to a message function gives the thread its queue.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    g_port_thread.store(GetCurrentThreadId());
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    fd_ = 0;
    return true;
}

bool KVMessagePort::PeekMessage(KVMessage& out) {
    if (fd_ < 0)
        return false;
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) == FALSE)
        return false;
    out.message = msg.message;
    out.wparam = msg.wParam;
    out.lparam = msg.lParam;
    out.hwnd = reinterpret_cast<uintptr_t>(msg.hwnd);
    return true;
}

intptr_t KVMessagePort::DispatchMessage(const KVMessage& msg) {
    MSG m{};
    m.hwnd = reinterpret_cast<HWND>(msg.hwnd);
    m.message = msg.message;
    m.wParam = msg.wparam;
    m.lParam = msg.lparam;
    // Thread messages have no window: the port's window takes them, as elsewhere.
    if (m.hwnd == nullptr) {
        if (window_ == nullptr)
            return 0;
        return window_->HandleMessage(msg.message, msg.wparam, msg.lparam);
    }
    TranslateMessage(&m);
    return DispatchMessageW(&m);
}

}  // namespace TQ
