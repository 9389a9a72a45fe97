/*
 * Runs a stored callable on its own thread and tracks it with running_, which m_ guards and
 * done_cv_ announces. Start sets the flag, the thread clears it as its last step, and TimeJoin
 * waits for that before joining. An object can be started again after a run has ended.
 */
#include "KVThread.h"

#include "KVMemDumper.h"
#include "KVThreadGuard.h"

#include <chrono>
#include <system_error>

namespace TQ {

// Wraps pointer and argument into the same callable form the other constructor takes; arg is held
// as a bare pointer and not freed.
KVThread::KVThread(Procedure proc, void* arg, std::string name)
    : fn_([proc, arg] { proc(arg); }), name_(std::move(name)) {}

KVThread::KVThread(std::function<void()> fn, std::string name)
    : fn_(std::move(fn)), name_(std::move(name)) {}

KVThread::~KVThread() {
    TimeJoin(kInfinite);
}

bool KVThread::Start() {
    std::unique_lock<std::mutex> lock(m_);
    if (running_)
        return false;
    if (thread_.joinable())
        thread_.join();  // a finished earlier run
    running_ = true;
    try {
        thread_ = std::thread([this] {
            NameCurrent(name_);
            KVMemDumper::PrepareThread();
            RunGuarded("thread", fn_);
            // Changed under the lock, so a waiter can't miss the notification between testing the
            // flag and going to sleep.
            std::lock_guard<std::mutex> g(m_);
            running_ = false;
            done_cv_.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread exists to clear the flag, and the destructor would otherwise wait for it
        // forever.
        running_ = false;
        return false;
    }
    return true;
}

bool KVThread::IsRunning() const {
    std::lock_guard<std::mutex> lock(m_);
    return running_;
}

bool KVThread::TimeJoin(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_);
    if (ms == kInfinite) {
        done_cv_.wait(lock, [this] { return !running_; });
    } else if (!done_cv_.wait_for(lock, std::chrono::milliseconds(ms),
                                  [this] { return !running_; })) {
        return false;
    }
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            return false;
        // Taken out under the lock, so two callers can't join the same thread, then joined without
        // holding it.
        std::thread t = std::move(thread_);
        lock.unlock();
        t.join();
    }
    return true;
}

}  // namespace TQ
