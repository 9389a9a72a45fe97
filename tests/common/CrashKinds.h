// The crashes the crash probes stage, the same on every platform.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "KVThread.h"

namespace TQ::testing {

inline void Segv() {
    volatile int* volatile p = nullptr;
    *p = 1;
}

// One page-sized frame per call: wine does not report an overflow that a larger frame's stack
// probe runs into.
[[gnu::noinline]] inline int Recurse(int depth) {
    if (depth == std::numeric_limits<int>::max())
        return 0;
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + frame[0];
}

// "abort", "segv" on this thread, "thread-segv" or "thread-overflow" (a stack overflow) on a
// worker. Returns only for a kind it does not know.
inline void Crash(const std::string& how) {
    if (how == "abort")
        std::abort();
    if (how == "segv")
        Segv();
    if (how == "thread-segv" || how == "thread-overflow") {
        KVThread worker([&] {
            if (how == "thread-segv")
                Segv();
            std::printf("%d\n", Recurse(0));
        });
        worker.Start();
        worker.TimeJoin(KVThread::kInfinite);
    }
}

}  // namespace TQ::testing
