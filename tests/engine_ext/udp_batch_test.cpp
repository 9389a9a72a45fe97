// The engine's UDP socket gathers the datagrams a round of uTP sends has for one peer into one
// offloaded send (UDP_SEGMENT), and hands out what arrives coalesced (UDP_GRO) one datagram at a
// time. Checked against plain kernel sockets, so that what crosses the wire is seen as it is.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <libtorrent/address.hpp>
#include <libtorrent/aux_/listen_socket_handle.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/span.hpp>
#include <libtorrent/udp_socket.hpp>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lt = libtorrent;

namespace TQ::engine_ext {
namespace {

// A plain loopback UDP socket that asks for coalesced receives, so one offloaded send shows as
// one read with its segment size.
class RawReceiver {
public:
    RawReceiver() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int const one = 1;
        ::setsockopt(fd_, SOL_UDP, UDP_GRO, &one, sizeof one);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~RawReceiver() { ::close(fd_); }
    RawReceiver(const RawReceiver&) = delete;
    RawReceiver& operator=(const RawReceiver&) = delete;

    lt::udp::endpoint endpoint() const { return {lt::make_address("127.0.0.1"), port_}; }

    struct Read {
        std::string bytes;
        int segment;  // 0: a single datagram
    };
    // Everything waiting, one entry per read.
    std::vector<Read> Drain() {
        std::vector<Read> reads;
        for (;;) {
            std::array<char, 65536> buf;
            iovec iov{buf.data(), buf.size()};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_, &msg, 0);
            if (n < 0)
                break;
            int segment = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO)
                    std::memcpy(&segment, CMSG_DATA(c), sizeof segment);
            reads.push_back({std::string(buf.data(), std::size_t(n)), segment});
        }
        return reads;
    }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// Bytes that differ from datagram to datagram, so a lost, doubled or reordered one shows.
std::string Datagram(int index, int size) {
    std::string d(std::size_t(size), '\0');
    for (int i = 0; i < size; ++i)
        d[std::size_t(i)] = char((index * 131 + i * 7) & 0xff);
    return d;
}

class UdpBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        lt::error_code ec;
        sock_.bind({lt::make_address("127.0.0.1"), 0}, ec);
        ASSERT_FALSE(ec) << ec.message();
    }

    void Send(const lt::udp::endpoint& to, const std::string& d,
              lt::udp_send_flags_t flags = lt::udp_socket::peer_connection) {
        lt::error_code ec;
        sock_.send(to, {d.data(), std::ptrdiff_t(d.size())}, ec, flags);
        ASSERT_FALSE(ec) << ec.message();
    }

    void Flush() {
        lt::error_code ec;
        sock_.flush(ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_FALSE(sock_.has_pending_batch());
    }

    boost::asio::io_context ioc_;
    lt::udp_socket sock_{ioc_, lt::aux::listen_socket_handle{}};
};

// Which sends share one offloaded send: a table of send sequences to two peers, and the reads
// (segment counts) each peer sees after the flush.
TEST_F(UdpBatchTest, DatagramsToOnePeerGoOutTogetherUntilOneCannotJoin) {
    struct SendStep {
        int peer;  // 0 or 1
        int size;
        lt::udp_send_flags_t flags;
    };
    const lt::udp_send_flags_t peer = lt::udp_socket::peer_connection;
    const lt::udp_send_flags_t probe = peer | lt::udp_socket::dont_fragment;
    const lt::udp_send_flags_t other = {};  // the DHT's and trackers' datagrams
    const struct {
        const char* what;
        std::vector<SendStep> sends;
        std::vector<int> reads[2];  // datagrams in each read, per peer, in order
    } cases[] = {
        {"equal datagrams, then a shorter last one",
         {{0, 1400, peer}, {0, 1400, peer}, {0, 1400, peer}, {0, 300, peer}},
         {{4}, {}}},
        {"nothing joins after a shorter one",
         {{0, 1400, peer}, {0, 300, peer}, {0, 1400, peer}, {0, 1400, peer}},
         {{2, 2}, {}}},
        {"a larger datagram starts a new batch",
         {{0, 300, peer}, {0, 300, peer}, {0, 1400, peer}},
         {{2, 1}, {}}},
        {"another destination starts a new batch",
         {{0, 1400, peer}, {0, 1400, peer}, {1, 1400, peer}, {1, 1400, peer}, {0, 1400, peer}},
         {{2, 1}, {2}}},
        {"a probe goes after what was gathered for its peer, not before",
         {{0, 1400, peer}, {0, 1400, probe}, {0, 1400, peer}},
         {{1, 1, 1}, {}}},
        {"a peer's datagram marked dont_batch goes at once, after the batch",
         {{0, 1400, peer},
          {0, 1400, peer},
          {0, 1400, peer | lt::udp_socket::dont_batch},
          {0, 1400, peer}},
         {{2, 1, 1}, {}}},
        {"other datagrams go at once, and to another peer leave the batch alone",
         {{0, 1400, peer}, {0, 1400, peer}, {1, 100, other}, {0, 1400, peer}},
         {{3}, {1}}},
        {"at most 16 datagrams in one send",
         std::vector<SendStep>(70, SendStep{0, 900, peer}),
         {{16, 16, 16, 16, 6}, {}}},
    };
    RawReceiver receivers[2];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> expected[2];
        int index = 0;
        for (const auto& s : c.sends) {
            expected[s.peer].push_back(Datagram(index++, s.size));
            Send(receivers[s.peer].endpoint(), expected[s.peer].back(), s.flags);
        }
        Flush();
        for (int p = 0; p < 2; ++p) {
            SCOPED_TRACE("peer " + std::to_string(p));
            std::vector<std::string> got;
            std::vector<int> counts;
            for (const auto& r : receivers[p].Drain()) {
                const std::size_t segment =
                    r.segment == 0 ? r.bytes.size() : std::size_t(r.segment);
                counts.push_back(int((r.bytes.size() + segment - 1) / segment));
                for (std::size_t at = 0; at < r.bytes.size(); at += segment)
                    got.push_back(r.bytes.substr(at, segment));
            }
            EXPECT_EQ(counts, c.reads[p]);
            EXPECT_TRUE(got == expected[p])
                << "the datagrams differ from what was sent, or their order";
        }
    }
}

// Nothing of a batch leaves before the flush: the round of sends decides what goes together.
TEST_F(UdpBatchTest, ABatchWaitsForTheFlush) {
    RawReceiver r;
    Send(r.endpoint(), Datagram(0, 1400));
    Send(r.endpoint(), Datagram(1, 1400));
    EXPECT_TRUE(sock_.has_pending_batch());
    EXPECT_TRUE(r.Drain().empty());
    Flush();
    EXPECT_EQ(r.Drain().size(), 1u);
}

// The engine's own socket as the receiver: a batch arrives coalesced, and read() hands out the
// datagrams as they were sent, each with the sender's address.
TEST_F(UdpBatchTest, ACoalescedBatchIsReadAsTheDatagramsThatWereSent) {
    lt::udp_socket receiver(ioc_, lt::aux::listen_socket_handle{});
    lt::error_code ec;
    receiver.bind({lt::make_address("127.0.0.1"), 0}, ec);
    ASSERT_FALSE(ec) << ec.message();
    const lt::udp::endpoint to{lt::make_address("127.0.0.1"), std::uint16_t(receiver.local_port())};
    const lt::udp::endpoint from{lt::make_address("127.0.0.1"), std::uint16_t(sock_.local_port())};

    // More than one read() returns at a time (50), so the rest must come on the next one.
    constexpr int kCount = 60;
    std::vector<std::string> sent;
    for (int i = 0; i < kCount; ++i) {
        sent.push_back(Datagram(i, i + 1 == kCount ? 77 : 1000));
        Send(to, sent.back());
    }
    Flush();

    std::vector<std::string> got;
    for (int reads = 0; reads < 10 && got.size() < sent.size(); ++reads) {
        std::array<lt::udp_socket::packet, 50> pkts;
        const int n = receiver.read(pkts, ec);
        ASSERT_TRUE(!ec || ec == boost::asio::error::would_block) << ec.message();
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(pkts[std::size_t(i)].from, from);
            EXPECT_FALSE(pkts[std::size_t(i)].error) << pkts[std::size_t(i)].error.message();
            got.emplace_back(pkts[std::size_t(i)].data.data(),
                             std::size_t(pkts[std::size_t(i)].data.size()));
        }
    }
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(got[i] == sent[i]) << "datagram " << i << " differs";
}

}  // namespace
}  // namespace TQ::engine_ext
