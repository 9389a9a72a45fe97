#include <windows.h>

#include "KVMessagePort.h"
#include "KVMessageWindow.h"
#include "KVWideString_win.h"

namespace TQ {

namespace {

// clip siblings, clip children, system menu, sizing border, minimize and maximize boxes; never
// visible
constexpr DWORD kStyle = 0x060F0000;

HWND AsHwnd(uintptr_t h) {
    return reinterpret_cast<HWND>(h);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* window = reinterpret_cast<KVMessageWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages before WM_NCCREATE, and after the object has let go of the window.
    if (window == nullptr || window->GetHWND() != reinterpret_cast<uintptr_t>(hwnd)) {
        return message == WM_NCCREATE ? TRUE : DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return window->HandleMessage(message, wparam, lparam);
}

bool RegisterClassOnce(const std::wstring& name, UINT style) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    if (GetClassInfoExW(GetModuleHandleW(nullptr), name.c_str(), &wc) != FALSE)
        return true;
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof(wc);
    wc.style = style;
    wc.lpfnWndProc = &WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name.c_str();
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

KVMessageWindow::~KVMessageWindow() {
    Destroy();
}

void KVMessageWindow::Destroy() {
    if (port_ != nullptr && port_->window_ == this)
        port_->window_ = nullptr;
    if (hwnd_ != 0) {
        const HWND hwnd = AsHwnd(hwnd_);
        // Let go first, so the destruction messages reach the default procedure only.
        hwnd_ = 0;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
    }
}

bool KVMessageWindow::Create(KVMessagePort& port) {
    if (!port.Open())
        return false;
    Destroy();
    const std::wstring name = KVWide::FromUtf8(WindowClassName());
    if (!RegisterClassOnce(name, ClassStyle()))
        return false;
    HWND hwnd =
        CreateWindowExW(0, name.c_str(), L"", kStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (hwnd == nullptr)
        return false;
    hwnd_ = reinterpret_cast<uintptr_t>(hwnd);
    port_ = &port;
    port.window_ = this;
    return true;
}

intptr_t KVMessageWindow::HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    // The default would destroy the window, and with it the way front-ends reach the program.
    if (message == WM_CLOSE || hwnd_ == 0)
        return 0;
    return DefWindowProcW(AsHwnd(hwnd_), message, wparam, lparam);
}

}  // namespace TQ
