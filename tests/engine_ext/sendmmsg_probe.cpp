/*
 * Defines sendmmsg() itself, so the program's calls land here, are counted and go on to the next
 * definition in the link order. Reset picks the mode and clears the counts, and Read returns a
 * copy of them; one mutex guards the state they share with the sending threads.
 */
#include "sendmmsg_probe.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <mutex>

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace TQ::testing::sendmmsg_probe {
namespace {

struct State {
    std::mutex mutex;
    bool refuse = false;
    Counts counts;
    std::map<int, std::size_t> refused_by_socket;
};

State& state() {
    static State s;
    return s;
}

// Looks only at the message's control data; a segment size set as a socket option does not count.
bool Segmented(const msghdr& h) {
    // CMSG_NXTHDR takes a non-const header
    auto& m = const_cast<msghdr&>(h);
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_SEGMENT)
            return true;
    }
    return false;
}

}  // namespace

void Reset(bool refuse_segmentation) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().refuse = refuse_segmentation;
    state().counts = {};
    state().refused_by_socket.clear();
}

Counts Read() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().counts;
}

}  // namespace TQ::testing::sendmmsg_probe

extern "C" int sendmmsg(int fd, struct mmsghdr* msgs, unsigned int vlen, int flags) {
    namespace probe = TQ::testing::sendmmsg_probe;
    using Real = int (*)(int, struct mmsghdr*, unsigned int, int);
    // RTLD_NEXT skips this definition; calling sendmmsg by name would recurse.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "sendmmsg"));
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }

    auto& s = probe::state();
    bool refuse = false;
    {
        // The lock covers only the copy of the flag, so no thread holds it during the system call.
        std::lock_guard<std::mutex> lock(s.mutex);
        refuse = s.refuse;
    }
    if (refuse) {
        // as the kernel: the messages before the refused one go out, the refused one fails
        unsigned int first_segmented = 0;
        while (first_segmented < vlen && !probe::Segmented(msgs[first_segmented].msg_hdr))
            ++first_segmented;
        // With plain, plain, segmented, the call is cut to two messages and returns at most 2; a
        // retry that starts at the third is refused here.
        if (first_segmented == 0 && vlen > 0) {
            std::lock_guard<std::mutex> lock(s.mutex);
            ++s.counts.refused;
            auto& on_socket = ++s.refused_by_socket[fd];
            if (on_socket > s.counts.most_refused_on_a_socket)
                s.counts.most_refused_on_a_socket = on_socket;
            errno = EIO;
            return -1;
        }
        vlen = first_segmented;
    }

    const int sent = real(fd, msgs, vlen, flags);
    // Locking and counting may change errno, which the caller reads after a failure.
    const int saved_errno = errno;
    if (sent > 0) {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (int i = 0; i < sent; ++i) {
            if (probe::Segmented(msgs[i].msg_hdr))
                ++s.counts.segmented_sent;
            else
                ++s.counts.plain_sent;
        }
    }
    errno = saved_errno;
    return sent;
}
