#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TQ::testing {

// A minimal HTTP tracker on loopback that records every request target (path and query) and
// answers each with a configurable bencoded body.
class RecordingTracker {
public:
    explicit RecordingTracker(const std::string& ip = "127.0.0.1");
    ~RecordingTracker();
    RecordingTracker(const RecordingTracker&) = delete;
    RecordingTracker& operator=(const RecordingTracker&) = delete;

    uint16_t port() const { return port_; }
    std::string AnnounceUrl() const;
    std::vector<std::string> Queries() const;
    void SetResponse(const std::string& bencoded);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string ip_;
    uint16_t port_ = 0;
};

// Percent-decodes a query value (the raw bytes, e.g. of info_hash).
std::string UrlDecode(const std::string& s);
// The value of `key` in a "path?a=1&b=2" target, still encoded; empty when absent.
std::string QueryValue(const std::string& target, const std::string& key);

}  // namespace TQ::testing
