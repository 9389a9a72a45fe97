// The main thread's message queue. The process's control signals arrive here as window
// messages: SIGTERM is the end-session query, SIGUSR1/SIGUSR2 the private close message for
// upgrade/uninstall, SIGINT an interrupt message. Signal handlers never run: the signals stay
// blocked and are read from a descriptor by the pump.
#pragma once

#include <cstdint>

namespace TQ {

class KVMessageWindow;

struct KVMessage {
    uint32_t message = 0;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
};

class KVMessagePort {
public:
    static constexpr uint32_t kMsgClose = 0x10;
    static constexpr uint32_t kMsgQueryEndSession = 0x11;
    static constexpr uintptr_t kCloseCodeExit = 0x820;
    static constexpr uint32_t kMsgInterrupt = 0x8000;  // first private message

    // Blocks the port's signals in the calling thread. Call first thing in main, before any
    // thread starts, so that every thread inherits the mask.
    static bool BlockSignals();
    // Maps one of the port's signals to its message; false for other signals.
    static bool SignalToMessage(int signal, KVMessage& out);

    KVMessagePort();
    ~KVMessagePort();
    KVMessagePort(const KVMessagePort&) = delete;
    KVMessagePort& operator=(const KVMessagePort&) = delete;

    bool Open();
    bool IsOpen() const { return fd_ >= 0; }
    // Takes the next waiting message without blocking; false when none waits.
    bool PeekMessage(KVMessage& out);
    // Hands the message to the window that was created on this port (0 when there is none).
    intptr_t DispatchMessage(const KVMessage& msg);
    // A number that identifies the port (its descriptor), the "window handle".
    uintptr_t Handle() const { return static_cast<uintptr_t>(fd_); }

private:
    friend class KVMessageWindow;
    KVMessageWindow* window_ = nullptr;
    int fd_ = -1;
};

}  // namespace TQ
