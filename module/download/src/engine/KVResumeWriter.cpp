/*
 * Moves resume-file disk work onto one writer thread, fed by a queue that callers fill under m_.
 * order_ holds the paths in turn and pending_ the latest request for each; a path sits in both or
 * in neither, which is why Run can use its lookup unchecked. Run takes one job out, marks it busy,
 * does the disk work unlocked, then wakes callers blocked in WaitFor or Flush. Destruction drains
 * the queue before joining the thread.
 */
#include "KVResumeWriter.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "KVDebugLine.h"
#include "KVResumeFile.h"
#include "KVThreadGuard.h"

namespace TQ {

KVResumeWriter::KVResumeWriter() : KVResumeWriter(&WriteFileAtomically) {}

KVResumeWriter::KVResumeWriter(WriteFunction write) : write_(std::move(write)) {
    thread_ = std::make_unique<KVThread>([this] { Run(); }, "rrz-resume");
    // Started last, because Run uses write_ and the queue fields at once.
    thread_->Start();
}

KVResumeWriter::~KVResumeWriter() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    work_cv_.notify_one();
    thread_->TimeJoin(KVThread::kInfinite);
}

void KVResumeWriter::Write(const std::string& path, std::vector<char> bytes,
                           std::function<void()> then) {
    {
        std::lock_guard<std::mutex> lock(m_);
        auto [it, added] = pending_.try_emplace(path);
        // A path already queued keeps its place, so three saves queued before the writer reaches
        // the file cost one write, of the last bytes.
        if (added)
            order_.push_back(path);
        it->second.remove = false;
        it->second.bytes = std::move(bytes);
        if (then)
            it->second.then.push_back(std::move(then));
    }
    work_cv_.notify_one();
}

void KVResumeWriter::Remove(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(m_);
        auto [it, added] = pending_.try_emplace(path);
        if (added)
            order_.push_back(path);
        it->second.remove = true;
        it->second.bytes.clear();
    }
    work_cv_.notify_one();
    WaitFor(path);
}

void KVResumeWriter::WaitFor(const std::string& path) {
    std::unique_lock<std::mutex> lock(m_);
    // busy_path_ keeps its old value after a job ends, so it counts only while busy_ is set.
    done_cv_.wait(lock,
                  [&] { return pending_.count(path) == 0 && !(busy_ && busy_path_ == path); });
}

void KVResumeWriter::Flush() {
    std::unique_lock<std::mutex> lock(m_);
    done_cv_.wait(lock, [&] { return order_.empty() && !busy_; });
}

bool KVResumeWriter::Queued(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    return pending_.count(path) != 0;
}

bool KVResumeWriter::RemovalQueued(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = pending_.find(path);
    return it != pending_.end() && it->second.remove;
}

void KVResumeWriter::Run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        work_cv_.wait(lock, [&] { return stop_ || !order_.empty(); });
        if (order_.empty())
            return;  // stopping, and everything is written
        busy_path_ = std::move(order_.front());
        order_.pop_front();
        auto it = pending_.find(busy_path_);
        // Taking the job out before unlocking lets a Write to the same path during the disk work
        // make a new entry instead of changing the bytes being written.
        Pending job = std::move(it->second);
        pending_.erase(it);
        busy_ = true;
        lock.unlock();

        // Nothing may end this thread early: waiters would block for good and later writes
        // would be lost. A failed write leaves the previous file; the next save replaces it.
        const std::string where = "resume writer: " + busy_path_;
        if (job.remove) {
            std::error_code ec;
            std::filesystem::remove(std::filesystem::u8path(busy_path_), ec);
        } else {
            RunGuarded(where.c_str(), [&] {
                if (!write_(busy_path_, job.bytes))
                    DebugLine(where + ": not written");
            });
        }
        // busy_ is still set here, so a callback that called Flush, or WaitFor on this path, would
        // block the one thread able to release it.
        for (auto& then : job.then)
            RunGuarded(where.c_str(), then);

        lock.lock();
        busy_ = false;
        done_cv_.notify_all();
    }
}

}  // namespace TQ
