/*
 * Implements the event as a small shared mapping whose state word doubles as a futex. Create makes
 * the mapping, anonymous or named, and Open maps an existing named one; both first close whatever
 * the object held. Set and Reset store to the word, while TimeLock checks it and sleeps in the
 * kernel until it changes or the deadline passes. The creator of a named event also owns its name
 * and removes it in Close.
 */
#include "KVBaseEvent.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>

namespace TQ {

// Layout of the shared object; the magic rejects files that are not ours.
struct KVBaseEvent::Shared {
    uint32_t magic;
    // Kept in the mapping so that a process that opens the event waits by the creator's reset
    // kind.
    uint32_t manual_reset;
    std::atomic<uint32_t> state;  // 1 signalled, 0 not; futex word
};

namespace {

constexpr uint32_t kMagic = 0x54514556;  // "TQEV"
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word must be 32 bits");

std::string ShmName(const std::string& name) {
    return "/" + name;
}

// Not FUTEX_PRIVATE: the word may be shared between processes.
long FutexWait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* rel) {
    // The kernel sleeps only if the word still equals expected, which closes the gap between
    // checking and sleeping. A null rel waits without limit.
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, rel, nullptr,
                   0);
}

void FutexWake(std::atomic<uint32_t>* word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

}  // namespace

KVBaseEvent::KVBaseEvent() = default;

KVBaseEvent::~KVBaseEvent() {
    Close();
}

// Sets state_ only on success. The descriptor stays the caller's to close; the mapping remains
// valid after that.
int KVBaseEvent::Map(int fd, bool init, bool manual_reset, bool initial_state) {
    // A new shared memory object has length zero and must be sized before it is mapped.
    if (init && ftruncate(fd, sizeof(Shared)) != 0)
        return errno;
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return errno;
    // Touching mapped pages past the object's end raises SIGBUS, so a short object is refused
    // before its magic is read.
    if (static_cast<size_t>(st.st_size) < sizeof(Shared))
        return EINVAL;
    void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return errno;
    auto* s = static_cast<Shared*>(p);
    if (init) {
        s->manual_reset = manual_reset ? 1 : 0;
        s->state.store(initial_state ? 1 : 0);
        s->magic = kMagic;
    } else if (s->magic != kMagic) {
        munmap(p, sizeof(Shared));
        return EINVAL;
    }
    state_ = s;
    return 0;
}

int KVBaseEvent::Create(bool manual_reset, bool initial_state, const std::string& name,
                        const void* /*security*/) {
    Close();
    if (name.empty()) {
        // Private event: anonymous shared memory, so the same code serves both kinds.
        void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED)
            return errno;
        auto* s = static_cast<Shared*>(p);
        s->manual_reset = manual_reset ? 1 : 0;
        s->state.store(initial_state ? 1 : 0);
        s->magic = kMagic;
        state_ = s;
        return 0;
    }
    // Owner only: other users must not be able to end or steer the daemon through its events.
    const std::string shm = ShmName(name);
    int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // The name carries our pid, so an existing object is stale: replace it once.
        if (shm_unlink(shm.c_str()) != 0)
            return errno;
        // There is no second retry: if another process takes the name in between, this fails with
        // EEXIST.
        fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return errno;
    int rc = Map(fd, true, manual_reset, initial_state);
    close(fd);
    if (rc != 0) {
        // Ownership is not recorded yet, so Close would not remove the name; it has to be done
        // here.
        shm_unlink(shm.c_str());
        return rc;
    }
    name_ = name;
    owner_ = true;
    return 0;
}

int KVBaseEvent::Open(const std::string& name) {
    Close();
    if (name.empty())
        return EINVAL;
    int fd = shm_open(ShmName(name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int rc = Map(fd, false, false, false);
    close(fd);
    if (rc != 0)
        return rc;
    name_ = name;
    owner_ = false;
    return 0;
}

void KVBaseEvent::Close() {
    if (state_ == nullptr)
        return;
    munmap(state_, sizeof(Shared));
    state_ = nullptr;
    // Openers leave the name alone, so their closing does not stop others from opening the event.
    if (owner_ && !name_.empty())
        shm_unlink(ShmName(name_).c_str());
    owner_ = false;
    name_.clear();
}

bool KVBaseEvent::Set() {
    if (state_ == nullptr)
        return false;
    // The store comes before the wake, so a woken waiter finds 1, and one about to sleep on 0 is
    // turned back by the kernel.
    state_->state.store(1);
    // Wake everyone even for automatic reset: only one wins the exchange in TimeLock.
    FutexWake(&state_->state, INT_MAX);
    return true;
}

bool KVBaseEvent::Reset() {
    if (state_ == nullptr)
        return false;
    state_->state.store(0);
    return true;
}

// With ms at 0 the state is checked once and the call returns without sleeping.
int KVBaseEvent::TimeLock(uint32_t ms) {
    if (state_ == nullptr)
        return -1;
    using Clock = std::chrono::steady_clock;
    const bool infinite = ms == kInfinite;
    // Fixed once, so that early wakes and lost races do not lengthen the total wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : ms);
    const bool manual = state_->manual_reset != 0;
    for (;;) {
        if (manual) {
            if (state_->state.load() == 1)
                return 0;
        } else {
            uint32_t one = 1;
            // Testing and clearing are one atomic step; of several woken waiters one gets the
            // signal and the rest loop back to sleep.
            if (state_->state.compare_exchange_strong(one, 0))
                return 0;
        }
        timespec rel{};
        const timespec* relp = nullptr;
        if (!infinite) {
            auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero())
                return 1;
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            // FUTEX_WAIT takes a relative time: 1.5 s left becomes tv_sec 1 and tv_nsec 500000000.
            rel.tv_sec = static_cast<time_t>(ns / 1000000000);
            rel.tv_nsec = static_cast<long>(ns % 1000000000);
            relp = &rel;
        }
        // These errors just lead to another pass. After ETIMEDOUT the state is thus checked once
        // more before a time-out is reported.
        if (FutexWait(&state_->state, 0, relp) != 0 && errno != EAGAIN && errno != EINTR &&
            errno != ETIMEDOUT) {
            return -1;
        }
    }
}

}  // namespace TQ
