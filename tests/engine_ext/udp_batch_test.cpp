// uTP between two engine sessions with the engine's batched UDP sends: the datagrams go out in
// segmented batches where the system can, one per message where it refuses, and the file
// arrives intact either way.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libtorrent/address.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/socket_type.hpp>
#include <libtorrent/torrent_status.hpp>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "TempDir.h"
#include "engine_ext/engine_session.h"
#include "engine_ext/sendmmsg_probe.h"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace lt = libtorrent;
namespace probe = TQ::testing::sendmmsg_probe;
using TQ::testing::TempDir;

namespace TQ::engine_ext {
namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether this kernel takes a UDP_SEGMENT message on loopback (sendmsg, not the probe).
bool KernelSegments() {
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bool ok = rx >= 0 && tx >= 0 &&
              ::bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (ok) {
        char payload[2 * 1000] = {};
        iovec iov{payload, sizeof payload};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
        msghdr h{};
        h.msg_name = &addr;
        h.msg_namelen = sizeof addr;
        h.msg_iov = &iov;
        h.msg_iovlen = 1;
        h.msg_control = control;
        h.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
        const std::uint16_t segment = 1000;
        std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
        ok = ::sendmsg(tx, &h, 0) == static_cast<ssize_t>(sizeof payload);
    }
    if (rx >= 0)
        ::close(rx);
    if (tx >= 0)
        ::close(tx);
    return ok;
}

class UdpBatchTest : public ::testing::Test {
protected:
    void SetUp() override { torrent_ = MakeDataTorrent(dir_.path(), kSize, 43); }

    // The downloader fetches the file from a seeding session over uTP only: one uTP connection
    // that never fails, and the seeder's bytes.
    void DownloadOverUtp() {
        EngineSession seeder;
        lt::torrent_handle seed = seeder.Add(TorrentParams(torrent_, dir_ / "data"));
        ASSERT_TRUE(seeder.WaitUntil([&] { return seed.status().is_seeding; }));

        EngineSession s([](lt::settings_pack& p) {
            p.set_bool(lt::settings_pack::enable_outgoing_tcp, false);
        });
        lt::torrent_handle h = s.Add(TorrentParams(torrent_, dir_ / "dl"));
        const lt::tcp::endpoint peer(lt::make_address("127.0.0.1"), seeder.ses().listen_port());
        h.connect_peer(peer);

        std::string connections;
        ASSERT_TRUE(s.WaitForAlert([&](const lt::alert* a) {
            if (const auto* c = lt::alert_cast<lt::peer_connect_alert>(a)) {
                if (c->endpoint == peer)
                    connections += std::string(lt::socket_type_name(c->socket_type)) + " connect; ";
            } else if (const auto* d = lt::alert_cast<lt::peer_disconnected_alert>(a)) {
                if (d->endpoint == peer)
                    connections += "disconnect: " + d->error.message() + "; ";
            }
            return lt::alert_cast<lt::torrent_finished_alert>(a) != nullptr;
        })) << "the download did not finish; connections: "
            << connections;
        EXPECT_EQ(connections, "uTP connect; ");
        EXPECT_TRUE(Slurp(dir_ / "dl/file.bin") == Slurp(dir_ / "data/file.bin"))
            << "downloaded bytes differ from the seeder's";
    }

    static constexpr std::uint64_t kSize = 8 * 1024 * 1024;
    TempDir dir_{"rrz-udp-batch"};
    std::string torrent_;
};

TEST_F(UdpBatchTest, UtpDatagramsLeaveInSegmentedBatchesAndArriveIntact) {
    if (!KernelSegments())
        GTEST_SKIP() << "this kernel does not take UDP_SEGMENT messages";
    probe::Reset(false);
    DownloadOverUtp();

    const probe::Counts c = probe::Read();
    EXPECT_GT(c.segmented_sent, 0u) << "no run of datagrams went out as one segmented message";
    EXPECT_EQ(c.refused, 0u);
}

// A device without UDP checksum offload makes the kernel refuse every UDP_SEGMENT message (EIO).
// Each UDP socket must learn that once and send one datagram per message from then on, losing
// nothing: a socket that kept trying, or that dropped the refused run, would stall the transfer.
TEST_F(UdpBatchTest, RefusedSegmentationFallsBackToOneDatagramPerMessageOncePerSocket) {
    probe::Reset(true);
    DownloadOverUtp();

    const probe::Counts c = probe::Read();
    EXPECT_GE(c.refused, 1u) << "the engine never asked for segmentation";
    EXPECT_EQ(c.most_refused_on_a_socket, 1u);
    EXPECT_EQ(c.segmented_sent, 0u);
    EXPECT_GT(c.plain_sent, 0u);
}

}  // namespace
}  // namespace TQ::engine_ext
