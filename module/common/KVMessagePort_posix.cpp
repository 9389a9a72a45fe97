/*
 * Turns pending process signals into window-style messages through a signalfd. One signal set
 * serves both the blocking and the descriptor, so a signal blocked at start-up stays pending until
 * PeekMessage reads it and maps it with SignalToMessage; DispatchMessage then passes it to the
 * attached window. The blocking has to come first: an unblocked signal would take its normal
 * action instead of waiting for the descriptor.
 */
#include "KVMessagePort.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "KVMessageWindow.h"

namespace TQ {

namespace {
sigset_t PortSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    sigaddset(&set, SIGINT);
    return set;
}
}  // namespace

bool KVMessagePort::BlockSignals() {
    const sigset_t set = PortSignals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool KVMessagePort::SignalToMessage(int signal, KVMessage& out) {
    switch (signal) {
        case SIGTERM:
            out = {kMsgQueryEndSession, 0, 0};
            return true;
        case SIGUSR1:
            out = {kMsgClose, kCloseCodeExit, 1};  // upgrade
            return true;
        case SIGUSR2:
            out = {kMsgClose, kCloseCodeExit, 0};  // uninstall
            return true;
        case SIGINT:
            out = {kMsgInterrupt, 0, 0};
            return true;
        default:
            return false;
    }
}

KVMessagePort::KVMessagePort() = default;

KVMessagePort::~KVMessagePort() {
    if (fd_ >= 0)
        close(fd_);
}

bool KVMessagePort::Open() {
    if (fd_ >= 0)
        return true;
    const sigset_t set = PortSignals();
    // Non-blocking, so that a read with nothing pending fails at once instead of stalling the
    // pump; close-on-exec keeps the descriptor out of programs started later.
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    return fd_ >= 0;
}

bool KVMessagePort::PeekMessage(KVMessage& out) {
    if (fd_ < 0)
        return false;
    // Repeats after an interrupted read or a signal that maps to no message; with nothing pending
    // the read fails and ends the loop.
    for (;;) {
        signalfd_siginfo si{};
        const ssize_t n = read(fd_, &si, sizeof(si));
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof(si)))
            return false;
        if (SignalToMessage(static_cast<int>(si.ssi_signo), out))
            return true;
    }
}

intptr_t KVMessagePort::DispatchMessage(const KVMessage& msg) {
    if (window_ == nullptr)
        return 0;
    return window_->HandleMessage(msg.message, msg.wparam, msg.lparam);
}

}  // namespace TQ
