/*
 * Ties a window object to a port that keeps a single receiver, so the window created last gets the
 * messages.
 */
#include "KVMessageWindow.h"

#include "KVMessagePort.h"

namespace TQ {

KVMessageWindow::~KVMessageWindow() {
    Destroy();
}

void KVMessageWindow::Destroy() {
    // Another window may have taken the port since; its link must stay.
    if (port_ != nullptr && port_->window_ == this)
        port_->window_ = nullptr;
}

bool KVMessageWindow::Create(KVMessagePort& port) {
    if (!port.Open())
        return false;
    Destroy();
    port_ = &port;
    port.window_ = this;
    hwnd_ = port.Handle();
    return true;
}

intptr_t KVMessageWindow::HandleMessage(uint32_t /*message*/, uintptr_t /*wparam*/,
                                        intptr_t /*lparam*/) {
    return 0;
}

}  // namespace TQ
