#include "KVBaseEvent.h"

#include <windows.h>

#include <cerrno>

#include "KVWideString_win.h"

namespace TQ {

KVBaseEvent::KVBaseEvent() = default;

KVBaseEvent::~KVBaseEvent() {
    Close();
}

int KVBaseEvent::Create(bool manual_reset, bool initial_state, const std::string& name,
                        const void* security) {
    Close();
    const std::wstring wide = KVWide::FromUtf8(name);
    auto* sa = static_cast<SECURITY_ATTRIBUTES*>(const_cast<void*>(security));
    HANDLE h = CreateEventW(sa, manual_reset ? TRUE : FALSE, initial_state ? TRUE : FALSE,
                            name.empty() ? nullptr : wide.c_str());
    if (h == nullptr)
        return KVWide::ErrnoFromWin32(GetLastError());
    if (!name.empty() && GetLastError() == ERROR_ALREADY_EXISTS) {
        // The name carries our pid; another process still holds an event of a predecessor
        // with that pid. Its reset kind and state are not ours to take over.
        CloseHandle(h);
        return EEXIST;
    }
    handle_ = h;
    name_ = name;
    owner_ = true;
    return 0;
}

int KVBaseEvent::Open(const std::string& name) {
    Close();
    if (name.empty())
        return EINVAL;
    HANDLE h = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, KVWide::FromUtf8(name).c_str());
    if (h == nullptr)
        return KVWide::ErrnoFromWin32(GetLastError());
    handle_ = h;
    name_ = name;
    owner_ = false;
    return 0;
}

// The system removes the name once the last handle is closed; holders keep the event.
void KVBaseEvent::Close() {
    if (handle_ == nullptr)
        return;
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    owner_ = false;
    name_.clear();
}

bool KVBaseEvent::Set() {
    return handle_ != nullptr && SetEvent(static_cast<HANDLE>(handle_)) != FALSE;
}

bool KVBaseEvent::Reset() {
    return handle_ != nullptr && ResetEvent(static_cast<HANDLE>(handle_)) != FALSE;
}

int KVBaseEvent::TimeLock(uint32_t ms) {
    if (handle_ == nullptr)
        return -1;
    switch (WaitForSingleObject(static_cast<HANDLE>(handle_), ms == kInfinite ? INFINITE : ms)) {
        case WAIT_OBJECT_0:
            return 0;
        case WAIT_TIMEOUT:
            return 1;
        default:
            return -1;
    }
}

}  // namespace TQ
