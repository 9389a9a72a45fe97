// Event object that can be shared between processes by name: manual or automatic reset, set,
// wait with a time-out. Unnamed events are private to the process.
#pragma once

#include <cstdint>
#include <string>

namespace TQ {

class KVBaseEvent {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFF;

    KVBaseEvent();
    ~KVBaseEvent();  // Close
    KVBaseEvent(const KVBaseEvent&) = delete;
    KVBaseEvent& operator=(const KVBaseEvent&) = delete;

    // Creates the event; 0 on success, else an errno value. A named event is created for this
    // process alone: an object of the same name left by a dead process is replaced, and one
    // that cannot be replaced makes Create fail. `security` is passed to the system on Windows
    // (a SECURITY_ATTRIBUTES) and unused elsewhere.
    int Create(bool manual_reset, bool initial_state, const std::string& name = std::string(),
               const void* security = nullptr);
    // Opens an existing named event; 0 on success, else an errno value (ENOENT: it is gone).
    int Open(const std::string& name);
    // Unmaps the event; the creator also removes the name (holders keep their mapping).
    void Close();

    bool Set();
    bool Reset();
    // 0 when signalled, 1 on time-out, -1 on failure. An automatic-reset event is reset by the
    // wait that sees it signalled.
    int TimeLock(uint32_t ms);

    bool IsCreated() const { return state_ != nullptr || handle_ != nullptr; }
    // The name as given (POSIX adds a leading "/" to the system object's name).
    const std::string& Name() const { return name_; }

private:
    struct Shared;
    int Map(int fd, bool init, bool manual_reset, bool initial_state);

    Shared* state_ = nullptr;  // the mapped object (POSIX)
    void* handle_ = nullptr;   // the event's handle (Windows)
    std::string name_;
    bool owner_ = false;
};

}  // namespace TQ
