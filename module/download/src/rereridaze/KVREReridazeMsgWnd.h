// The hidden message window: turns the close message with the private exit code and the
// end-session query into exit requests of the application.
#pragma once

#include <cstdint>

#include "KVMessageWindow.h"

namespace TQ {

class KVREReridazeApp;

class KVREReridazeMsgWnd : public KVMessageWindow {
public:
    static constexpr char kClassName[] = "TQREReridazeMsgWnd";

    // `app` is not owned and outlives the window.
    explicit KVREReridazeMsgWnd(KVREReridazeApp* app) : app_(app) {}

    const char* WindowClassName() const override { return kClassName; }
    uint32_t ClassStyle() const override { return 3; }  // horizontal and vertical redraw
    intptr_t HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;
    void FinalMessageHook() {}
    intptr_t CustomMessageHook(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled);

private:
    KVREReridazeApp* app_;
};

}  // namespace TQ
