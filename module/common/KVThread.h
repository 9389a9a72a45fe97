// A joinable worker thread that runs one procedure once per Start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace TQ {

class KVThread {
public:
    using Procedure = void (*)(void* arg);
    static constexpr uint32_t kInfinite = 0xFFFFFFFF;

    // `name` is what top -H and /proc/PID/task/*/comm show for the thread (at most 15 bytes).
    KVThread(Procedure proc, void* arg, std::string name = "");
    explicit KVThread(std::function<void()> fn, std::string name = "");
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

    // Names the calling thread; a longer name is cut to the 15 bytes the system keeps, rather
    // than refused.
    static void NameCurrent(const std::string& name);

private:
    std::function<void()> fn_;
    std::string name_;
    std::thread thread_;
    mutable std::mutex m_;
    std::condition_variable done_cv_;
    bool running_ = false;
};

}  // namespace TQ
