// A joinable worker thread that runs one procedure once per Start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace TQ {

class KVThread {
public:
    using Procedure = void (*)(void* arg);
    static constexpr uint32_t kInfinite = 0xFFFFFFFF;

    KVThread(Procedure proc, void* arg);
    explicit KVThread(std::function<void()> fn);
    // Joins: the procedure must be told to stop before the owner goes.
    ~KVThread();
    KVThread(const KVThread&) = delete;
    KVThread& operator=(const KVThread&) = delete;

    // False when the thread is already running or cannot be started.
    bool Start();
    bool IsRunning() const;
    // Waits up to ms milliseconds (kInfinite: no limit) for the procedure to return; true once
    // it has returned and the thread is joined.
    bool TimeJoin(uint32_t ms);

private:
    std::function<void()> fn_;
    std::thread thread_;
    mutable std::mutex m_;
    std::condition_variable done_cv_;
    bool running_ = false;
};

}  // namespace TQ
