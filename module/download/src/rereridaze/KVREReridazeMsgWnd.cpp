/*
 * Passes two kinds of message on to the application as RequestExit calls; every message, matched
 * or not, still goes to the base window's handler, whose result is returned.
 */
#include "KVREReridazeMsgWnd.h"

#include "KVMessagePort.h"
#include "KVREReridazeApp.h"

namespace TQ {

intptr_t KVREReridazeMsgWnd::HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == KVMessagePort::kMsgClose && wparam == KVMessagePort::kCloseCodeExit) {
        // An lparam of 1 selects the upgrade exit; anything else, 0 included, counts as uninstall.
        app_->RequestExit(lparam == 1 ? KVREReridazeApp::kUpgrade : KVREReridazeApp::kUninstall);
    } else if (message == KVMessagePort::kMsgQueryEndSession) {
        app_->RequestExit(KVREReridazeApp::kShutdown);
    }
    return KVMessageWindow::HandleMessage(message, wparam, lparam);
}

intptr_t KVREReridazeMsgWnd::CustomMessageHook(uint32_t /*message*/, uintptr_t /*wparam*/,
                                               intptr_t /*lparam*/, bool& handled) {
    handled = false;
    return 0;
}

}  // namespace TQ
