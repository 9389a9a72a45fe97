// Re-entrant lock with a scoped guard. Re-entrant because callers on the reference platform
// rely on critical-section semantics (the same thread may take it again).
#pragma once

#include <mutex>

namespace TQ {

class KVMutex {
public:
    KVMutex() = default;
    KVMutex(const KVMutex&) = delete;
    KVMutex& operator=(const KVMutex&) = delete;

    void Lock() { m_.lock(); }
    void Unlock() { m_.unlock(); }

private:
    std::recursive_mutex m_;
};

class KVMutexLock {
public:
    explicit KVMutexLock(KVMutex& m) : m_(&m) { m_->Lock(); }
    ~KVMutexLock() { Detach(); }
    KVMutexLock(const KVMutexLock&) = delete;
    KVMutexLock& operator=(const KVMutexLock&) = delete;

    // Unlocks before the end of the scope; later calls do nothing.
    void Detach() {
        if (m_ != nullptr) {
            m_->Unlock();
            m_ = nullptr;
        }
    }

private:
    KVMutex* m_;
};

}  // namespace TQ
