// A statistics server for tests: HTTP on 127.0.0.1 (port chosen by the system) that records
// every request and answers with a configurable status, one request per connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TQ::testing {

class StatReceiver {
public:
    struct Request {
        std::string method;
        std::string target;
        std::string body;
    };

    StatReceiver();
    ~StatReceiver();
    StatReceiver(const StatReceiver&) = delete;
    StatReceiver& operator=(const StatReceiver&) = delete;

    uint16_t port() const { return port_; }
    std::string BaseUrl() const;

    std::vector<Request> Requests() const;
    // True once at least n requests have arrived.
    bool WaitForRequests(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // The next `count` requests are answered with `status` (and no body).
    void FailNext(int count, unsigned status = 500);
    // The answer to every other request.
    void SetResponse(unsigned status, std::string body, std::string location = {});
    // While held, requests are recorded but not answered.
    void Hold(bool hold);

private:
    struct Impl;
    void Serve();

    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<Request> requests_;
    int fail_count_ = 0;
    unsigned fail_status_ = 500;
    unsigned status_ = 200;
    std::string body_ = "ok";
    std::string location_;
    bool hold_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// Reads a statistics upload body on its own, independently of the program's code: standard
// Base64 of nonce(12) | AES-256-GCM ciphertext | tag(16) under SHA-256(key). False when it does
// not decode or authenticate.
bool OpenStatBody(const std::string& body, const std::string& key, std::string& plain);

}  // namespace TQ::testing
