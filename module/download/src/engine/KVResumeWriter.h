// Writes resume-data files on a thread of its own, so that neither the engine's network thread
// nor the task-map lock ever waits on the disk. One write per path is pending at a time: newer
// bytes replace bytes not yet written, and each file is still replaced atomically.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "KVThread.h"

namespace TQ {

class KVResumeWriter {
public:
    using WriteFunction =
        std::function<bool(const std::string& path, const std::vector<char>& bytes)>;

    // `write` replaces one file (tests pass one that can be held up).
    explicit KVResumeWriter(WriteFunction write);
    KVResumeWriter();
    // Finishes every queued write first.
    ~KVResumeWriter();
    KVResumeWriter(const KVResumeWriter&) = delete;
    KVResumeWriter& operator=(const KVResumeWriter&) = delete;

    // Queues bytes for path. `then` runs on the writer thread once these bytes, or newer ones
    // for the same path, have been written (or the write failed).
    void Write(const std::string& path, std::vector<char> bytes, std::function<void()> then = {});
    // Deletes the file in place of a queued write to path (whose callbacks still run), after a
    // write in progress, so no earlier write can bring it back; returns once it is gone.
    void Remove(const std::string& path);
    // Returns once no write to path is queued or in progress.
    void WaitFor(const std::string& path);
    // Returns once nothing is queued or in progress.
    void Flush();
    // Whether a write or deletion of path is queued and not yet begun.
    bool Queued(const std::string& path);
    // Whether a deletion of path is queued and not yet begun.
    bool RemovalQueued(const std::string& path);

private:
    struct Pending {
        bool remove = false;
        std::vector<char> bytes;
        std::vector<std::function<void()>> then;
    };

    void Run();

    WriteFunction write_;
    std::mutex m_;
    std::condition_variable work_cv_;
    std::condition_variable done_cv_;
    std::deque<std::string> order_;
    std::unordered_map<std::string, Pending> pending_;
    std::string busy_path_;
    bool busy_ = false;
    bool stop_ = false;
    std::unique_ptr<KVThread> thread_;
};

}  // namespace TQ
