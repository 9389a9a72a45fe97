#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace TQ::testing {

// A TCP port that was free on 127.0.0.1 a moment ago.
uint16_t FreeTcpPort();

// Polls until something accepts TCP connections on ip:port, or the time-out passes.
bool WaitForListener(const std::string& ip, uint16_t port,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits until pred() holds, polling; false on time-out.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(50));

}  // namespace TQ::testing

#include <thread>

namespace TQ::testing {
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout, std::chrono::milliseconds step) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}
}  // namespace TQ::testing
