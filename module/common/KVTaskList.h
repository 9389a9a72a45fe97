// Base for a class that does queued work on one worker thread: each AddOneWork makes the worker
// call DoWork once. The worker starts on OpenTaskThread and may end itself with ExitTaskThread;
// the next OpenTaskThread then starts a new one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace TQ {

class KVTaskList {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFF;

    // `name` names the worker thread (KVThread::NameCurrent).
    explicit KVTaskList(int threads = 1, std::string name = "");
    // Subclasses must call CloseTaskThread in their own destructor: DoWork is virtual.
    virtual ~KVTaskList();
    KVTaskList(const KVTaskList&) = delete;
    KVTaskList& operator=(const KVTaskList&) = delete;

    // Starts the worker unless one is running; cancels a pending ExitTaskThread.
    bool OpenTaskThread();
    // Queues one call of DoWork.
    void AddOneWork();
    // Makes the worker end after the DoWork it is running; queued work waits for the next
    // OpenTaskThread. Meant to be called from DoWork.
    void ExitTaskThread();
    // Lets the worker finish the queued work, then waits up to ms for it to end.
    bool CloseTaskThread(uint32_t ms);
    bool IsTaskThreadRunning() const;

protected:
    virtual void DoWork() = 0;

private:
    void WorkerLoop();

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::thread worker_;
    const std::string name_;
    std::size_t pending_ = 0;
    bool alive_ = false;
    bool exiting_ = false;
    bool closing_ = false;
};

}  // namespace TQ
