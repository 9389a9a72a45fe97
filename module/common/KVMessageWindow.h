// Base of a hidden window that receives the messages of a KVMessagePort. On Windows it is a real
// top-level window that is never shown, of class WindowClassName(); the base handling is the
// system's default, except that a close message does not destroy it (a front-end's close asks
// the program to exit through HandleMessage). Elsewhere the base handling of every message is
// to do nothing and return 0.
#pragma once

#include <cstdint>

namespace TQ {

class KVMessagePort;

class KVMessageWindow {
public:
    KVMessageWindow() = default;
    virtual ~KVMessageWindow();  // leaves the port
    KVMessageWindow(const KVMessageWindow&) = delete;
    KVMessageWindow& operator=(const KVMessageWindow&) = delete;

    // Makes this the window that receives the port's messages; the port must outlive it. On
    // Windows, creates the window on the calling thread (the port's).
    bool Create(KVMessagePort& port);
    uintptr_t GetHWND() const { return hwnd_; }

    virtual const char* WindowClassName() const = 0;
    virtual uint32_t ClassStyle() const { return 0; }
    virtual intptr_t HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam);

private:
    void Destroy();

    KVMessagePort* port_ = nullptr;
    uintptr_t hwnd_ = 0;
};

}  // namespace TQ
