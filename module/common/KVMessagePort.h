// The main thread's message queue. On Windows it is the thread's own queue, and other processes
// reach the hidden window with real window messages. Elsewhere the process's control signals
// arrive here as those messages: SIGTERM is the end-session query, SIGUSR1/SIGUSR2 the private
// close message for upgrade/uninstall, SIGINT an interrupt message (on Windows: Ctrl+C on an
// attached console). Signal handlers never run: the signals stay blocked and are read from a
// descriptor by the pump.
#pragma once

#include <cstdint>

// <windows.h> maps these names to the system's own functions.
#undef PeekMessage
#undef DispatchMessage

namespace TQ {

class KVMessageWindow;

struct KVMessage {
    uint32_t message = 0;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
    uintptr_t hwnd = 0;  // the window it was posted to (Windows); 0 for the thread
};

class KVMessagePort {
public:
    static constexpr uint32_t kMsgClose = 0x10;
    static constexpr uint32_t kMsgQueryEndSession = 0x11;
    static constexpr uintptr_t kCloseCodeExit = 0x820;
    static constexpr uint32_t kMsgInterrupt = 0x8000;  // first private message

    // Blocks the port's signals in the calling thread. Call first thing in main, before any
    // thread starts, so that every thread inherits the mask. (Windows: nothing to block.)
    static bool BlockSignals();
    // Maps one of the port's signals to its message; false for other signals.
    static bool SignalToMessage(int signal, KVMessage& out);

    KVMessagePort();
    ~KVMessagePort();
    KVMessagePort(const KVMessagePort&) = delete;
    KVMessagePort& operator=(const KVMessagePort&) = delete;

    bool Open();
    bool IsOpen() const { return fd_ >= 0; }
    // Takes the next waiting message without blocking; false when none waits. On Windows,
    // messages sent to the window (rather than posted) are handled inside this call.
    bool PeekMessage(KVMessage& out);
    // Hands the message to the window that was created on this port (0 when there is none);
    // on Windows after translating it.
    intptr_t DispatchMessage(const KVMessage& msg);
    // A number that identifies the port: its descriptor, the "window handle" (POSIX); 0, the
    // thread's own queue (Windows, where the window has a handle of its own).
    uintptr_t Handle() const { return static_cast<uintptr_t>(fd_); }

private:
    friend class KVMessageWindow;
    KVMessageWindow* window_ = nullptr;
    int fd_ = -1;
};

}  // namespace TQ
