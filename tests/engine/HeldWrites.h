// A resume-file writer function that writes for real but holds the first write to one path
// until released: lets a test put a write "in progress" or queue others behind it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "KVResumeFile.h"
#include "KVResumeWriter.h"

namespace TQ {

// Counts the writes of every path.
class HeldWrites {
public:
    explicit HeldWrites(std::string held_path) : held_path_(std::move(held_path)) {}

    KVResumeWriter::WriteFunction Function() {
        return [this](const std::string& path, const std::vector<char>& bytes) {
            {
                std::unique_lock<std::mutex> lock(m_);
                ++writes_;
                if (path == held_path_ && !released_) {
                    entered_ = true;
                    cv_.notify_all();
                    cv_.wait(lock, [this] { return released_; });
                }
            }
            return WriteFileAtomically(path, bytes);
        };
    }
    void WaitEntered() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return entered_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_);
        released_ = true;
        cv_.notify_all();
    }
    int writes() {
        std::lock_guard<std::mutex> lock(m_);
        return writes_;
    }

private:
    std::string held_path_;
    std::mutex m_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool released_ = false;
    int writes_ = 0;
};

}  // namespace TQ
