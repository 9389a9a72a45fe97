#include <pthread.h>

#include "KVThread.h"

namespace TQ {

namespace {
// The kernel keeps 16 bytes of a thread's name, terminator included.
constexpr std::size_t kMaxNameLength = 15;
}  // namespace

void KVThread::NameCurrent(const std::string& name) {
    if (!name.empty())
        pthread_setname_np(pthread_self(), name.substr(0, kMaxNameLength).c_str());
}

}  // namespace TQ
