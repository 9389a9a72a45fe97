/*
 * Counts queued calls in pending_ and lets one worker take them off one at a time. The counter and
 * the flags are guarded by m_, and cv_ serves both directions: it wakes the worker for work or for
 * an end, and wakes CloseTaskThread once the worker has cleared alive_. Work added while no worker
 * runs stays counted until the next one starts.
 */
#include "KVTaskList.h"

#include "KVMemDumper.h"
#include "KVThread.h"
#include "KVThreadGuard.h"

#include <chrono>
#include <system_error>

namespace TQ {

KVTaskList::KVTaskList(int /*threads*/, std::string name) : name_(std::move(name)) {}

KVTaskList::~KVTaskList() {
    CloseTaskThread(kInfinite);
}

bool KVTaskList::OpenTaskThread() {
    std::unique_lock<std::mutex> lock(m_);
    closing_ = false;
    if (alive_) {
        exiting_ = false;
        return true;
    }
    // The previous worker has decided to end under the lock and touches nothing after that.
    if (worker_.joinable())
        worker_.join();
    exiting_ = false;
    try {
        worker_ = std::thread(&KVTaskList::WorkerLoop, this);
    } catch (const std::system_error&) {
        return false;
    }
    // Still under the lock, which the new worker must take before it looks at the flags, so it
    // can't clear alive_ before it is set here.
    alive_ = true;
    return true;
}

void KVTaskList::AddOneWork() {
    std::lock_guard<std::mutex> lock(m_);
    ++pending_;
    cv_.notify_all();
}

void KVTaskList::ExitTaskThread() {
    std::lock_guard<std::mutex> lock(m_);
    if (alive_)
        exiting_ = true;
    cv_.notify_all();
}

bool KVTaskList::CloseTaskThread(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_);
    closing_ = true;
    cv_.notify_all();
    auto done = [this] { return !alive_; };
    if (ms == kInfinite) {
        cv_.wait(lock, done);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), done)) {
        // closing_ stays set after a timeout, so the worker still ends once its queue is empty,
        // and a later call can join it.
        return false;
    }
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
    return true;
}

bool KVTaskList::IsTaskThreadRunning() const {
    std::lock_guard<std::mutex> lock(m_);
    return alive_;
}

void KVTaskList::WorkerLoop() {
    KVThread::NameCurrent(name_);
    KVMemDumper::PrepareThread();
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cv_.wait(lock, [this] { return pending_ > 0 || exiting_ || closing_; });
        // Closing alone doesn't stop this branch, so the queue is drained first; an exit skips it
        // and leaves pending_ as it is.
        if (pending_ > 0 && !exiting_) {
            --pending_;
            // Released while DoWork runs, because DoWork may itself call AddOneWork or
            // ExitTaskThread, which take the same lock.
            lock.unlock();
            RunGuarded("task list", [this] { DoWork(); });
            lock.lock();
            continue;
        }
        alive_ = false;
        exiting_ = false;
        cv_.notify_all();
        return;
    }
}

}  // namespace TQ
