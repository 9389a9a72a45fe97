// Which transport the patched engine's outgoing connections end up on, against a peer that
// speaks TCP only (aria2), one whose host drops our UDP, and another engine session (uTP).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <libtorrent/address.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/session_stats.hpp>
#include <libtorrent/socket_type.hpp>
#include <libtorrent/torrent_status.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Servers.h"
#include "TempDir.h"
#include "engine_ext/engine_session.h"

namespace lt = libtorrent;
using TQ::testing::ReadFile;
using TQ::testing::TempDir;

namespace TQ::engine_ext {
namespace {

// Connects and disconnects of the downloader's connections to one peer, in order.
struct Event {
    bool connect;
    std::string socket;    // "uTP", "TCP"
    lt::error_code error;  // disconnects
};

class TransportEvents {
public:
    explicit TransportEvents(lt::tcp::endpoint peer) : peer_(peer) {}

    // Records the alert if it is about the peer; true when the torrent has finished.
    bool Take(const lt::alert* a) {
        if (const auto* c = lt::alert_cast<lt::peer_connect_alert>(a)) {
            if (c->endpoint == peer_)
                events.push_back({true, lt::socket_type_name(c->socket_type), {}});
        } else if (const auto* d = lt::alert_cast<lt::peer_disconnected_alert>(a)) {
            if (d->endpoint == peer_)
                events.push_back({false, lt::socket_type_name(d->socket_type), d->error});
        }
        return lt::alert_cast<lt::torrent_finished_alert>(a) != nullptr;
    }

    std::vector<Event> events;

private:
    lt::tcp::endpoint peer_;
};

lt::tcp::endpoint Loopback(std::uint16_t port) {
    return {lt::make_address("127.0.0.1"), port};
}

// A UDP socket bound to a port that never reads: datagrams to it vanish without an ICMP error,
// as behind a firewall that drops them.
class SilentUdpPort {
public:
    explicit SilentUdpPort(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~SilentUdpPort() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SilentUdpPort(const SilentUdpPort&) = delete;
    SilentUdpPort& operator=(const SilentUdpPort&) = delete;
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

class ConnectTransportTest : public ::testing::Test {
protected:
    void SetUp() override { torrent_ = MakeDataTorrent(dir_.path(), kSize, 41); }

    // Downloads from the peer with uTP and TCP both on; the events of the connections to it.
    std::vector<Event> DownloadFrom(EngineSession& s, std::uint16_t port) {
        lt::torrent_handle h = s.Add(TorrentParams(torrent_, dir_ / "dl"));
        h.connect_peer(Loopback(port));
        TransportEvents seen(Loopback(port));
        EXPECT_TRUE(s.WaitForAlert([&](const lt::alert* a) { return seen.Take(a); }));
        EXPECT_TRUE(ReadFile(dir_ / "dl/file.bin") == ReadFile(dir_ / "data/file.bin"))
            << "downloaded bytes differ from the seeder's";
        return seen.events;
    }

    static constexpr std::uint64_t kSize = 8 * 1024 * 1024;
    TempDir dir_{"rrz-transport"};
    std::string torrent_;
};

// Every attempt to the peer must end in the connection that downloads: no disconnect (the old
// engine's uTP attempt timed out, then a new connection went over TCP).
void ExpectUtpThenTcpWithoutADisconnect(const std::vector<Event>& events) {
    std::string seen;
    for (const auto& e : events)
        seen += e.socket + (e.connect ? " connect; " : " disconnect: " + e.error.message() + "; ");
    SCOPED_TRACE(seen);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].connect);
    EXPECT_EQ(events[0].socket, "uTP");
    EXPECT_TRUE(events[1].connect) << events[1].error.message();
    EXPECT_EQ(events[1].socket, "TCP");
}

TEST_F(ConnectTransportTest, TcpOnlyPeerIsReachedOverTcpAsSoonAsItsHostRefusesUtp) {
    TQ::testing::Aria2Seeder aria2(torrent_, dir_ / "data");
    EngineSession s;
    auto events = DownloadFrom(s, aria2.port());

    ExpectUtpThenTcpWithoutADisconnect(events);
    // TCP started because the host refused uTP, not after a delay
    auto failed = s.LogsWith("uTP failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("Connection refused"), std::string::npos) << failed[0];
    EXPECT_NE(failed[0].find("connecting over TCP"), std::string::npos) << failed[0];
    EXPECT_EQ(s.CountLogs("uTP silent"), 0u);
}

TEST_F(ConnectTransportTest, PeerWhoseHostDropsUtpIsReachedOverTcpWithoutAUtpTimeOut) {
    TQ::testing::Aria2Seeder aria2(torrent_, dir_ / "data");
    SilentUdpPort silent(aria2.port());
    ASSERT_TRUE(silent.bound());
    EngineSession s;
    auto events = DownloadFrom(s, aria2.port());

    // TCP joined while uTP was still waiting for an answer, and won
    ExpectUtpThenTcpWithoutADisconnect(events);
    EXPECT_EQ(s.CountLogs("uTP silent"), 1u);
    EXPECT_EQ(s.CountLogs("TCP connected first"), 1u);
}

TEST_F(ConnectTransportTest, EnginePeerIsReachedOverUtpAndTheBytesArrive) {
    EngineSession seeder;
    lt::torrent_handle seed = seeder.Add(TorrentParams(torrent_, dir_ / "data"));
    ASSERT_TRUE(seeder.WaitUntil([&] { return seed.status().is_seeding; }));
    EngineSession s;
    auto events = DownloadFrom(s, seeder.ses().listen_port());

    ASSERT_FALSE(events.empty());
    for (const auto& e : events) {
        EXPECT_EQ(e.socket, "uTP");
        if (!e.connect)
            ADD_FAILURE() << "disconnected: " << e.error.message();
    }
    EXPECT_EQ(s.CountLogs("TCP_RACE"), 0u);
}

// ICMP errors for connects to closed ports (here: on loopback, within the very send of each SYN)
// must not fail other traffic of the shared UDP socket, such as a running uTP transfer.
TEST_F(ConnectTransportTest, UtpTransferSurvivesTheIcmpErrorsOfOtherConnects) {
    EngineSession seeder;
    lt::torrent_handle seed = seeder.Add(TorrentParams(torrent_, dir_ / "data"));
    ASSERT_TRUE(seeder.WaitUntil([&] { return seed.status().is_seeding; }));
    EngineSession s(
        [](lt::settings_pack& p) { p.set_bool(lt::settings_pack::enable_outgoing_tcp, false); });
    lt::torrent_handle h = s.Add(TorrentParams(torrent_, dir_ / "dl"));
    // Unthrottled, the transfer can end between two rounds of connects; it runs slowly until
    // an ICMP error has arrived during it.
    constexpr int kSlowUpload = 64 * 1024;
    seed.set_upload_limit(kSlowUpload);
    const auto peer = Loopback(seeder.ses().listen_port());
    h.connect_peer(peer);

    TransportEvents seen(peer);
    int alerts = 0;
    constexpr std::uint16_t kFirstClosedPort = 20000;
    std::uint16_t closed_port = kFirstClosedPort;
    // connects that failed with the ICMP error of their closed port while the transfer ran:
    // between the transfer's connect and the torrent's completion
    int refused_during_transfer = 0;
    ASSERT_TRUE(s.WaitForAlert([&](const lt::alert* a) {
        // a few connects to ports nobody listens on, all through the transfer
        if (++alerts % 2 == 0)
            h.connect_peer(Loopback(closed_port++));
        if (const auto* d = lt::alert_cast<lt::peer_disconnected_alert>(a)) {
            const std::uint16_t port = d->endpoint.port();
            if (!seen.events.empty() && port >= kFirstClosedPort && port < closed_port &&
                d->error == boost::asio::error::connection_refused &&
                ++refused_during_transfer == 1) {
                seed.set_upload_limit(0);
            }
        }
        return seen.Take(a);
    }));
    EXPECT_TRUE(ReadFile(dir_ / "dl/file.bin") == ReadFile(dir_ / "data/file.bin"));
    ASSERT_FALSE(seen.events.empty());
    for (const auto& e : seen.events)
        EXPECT_TRUE(e.connect) << "the transfer's connection failed: " << e.error.message();
    // otherwise the transfer survived nothing
    EXPECT_GE(refused_during_transfer, 1) << "no ICMP error arrived during the transfer ("
                                          << closed_port - kFirstClosedPort << " connects)";
}

// What the seeding session's uTP sockets counted as lost: packets declared lost and time-outs.
std::int64_t UtpLosses(EngineSession& s) {
    std::int64_t losses = -1;
    s.ses().post_session_stats();
    s.WaitForAlert([&](const lt::alert* a) {
        const auto* st = lt::alert_cast<lt::session_stats_alert>(a);
        if (st == nullptr)
            return false;
        const auto counters = st->counters();
        losses = counters[lt::find_metric_idx("utp.utp_packet_loss")] +
                 counters[lt::find_metric_idx("utp.utp_timeout")];
        return true;
    });
    return losses;
}

// The receiver's UDP buffer as the system grants it by default (asked for large) and small: the
// bytes arrive over uTP either way, and the small buffer loses nothing, as the receiver never lets
// the sender have more in flight than that buffer holds.
TEST_F(ConnectTransportTest, UtpDeliversTheBytesWhateverTheReceiversUdpBuffer) {
    const struct {
        const char* what;
        int receive_buffer;  // the setting; 0 leaves it to the engine and the system
        bool lossless;
    } cases[] = {
        {"buffer left to the system", 0, false},
        {"small buffer", 32 * 1024, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dl("rrz-utp-dl");
        EngineSession seeder;
        lt::torrent_handle seed = seeder.Add(TorrentParams(torrent_, dir_ / "data"));
        ASSERT_TRUE(seeder.WaitUntil([&] { return seed.status().is_seeding; }));
        EngineSession s([&](lt::settings_pack& p) {
            p.set_bool(lt::settings_pack::enable_outgoing_tcp, false);
            p.set_int(lt::settings_pack::recv_socket_buffer_size, c.receive_buffer);
        });
        lt::torrent_handle h = s.Add(TorrentParams(torrent_, dl.path()));
        const auto peer = Loopback(seeder.ses().listen_port());
        h.connect_peer(peer);
        TransportEvents seen(peer);
        ASSERT_TRUE(s.WaitForAlert([&](const lt::alert* a) { return seen.Take(a); }));
        EXPECT_TRUE(ReadFile(dl / "file.bin") == ReadFile(dir_ / "data/file.bin"))
            << "downloaded bytes differ from the seeder's";
        ASSERT_FALSE(seen.events.empty());
        EXPECT_EQ(seen.events[0].socket, "uTP");
        if (c.lossless) {
            EXPECT_EQ(UtpLosses(seeder), 0);
        }
    }
}

}  // namespace
}  // namespace TQ::engine_ext
