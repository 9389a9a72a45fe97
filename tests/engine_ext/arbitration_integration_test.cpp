// Web seed arbitration measured by its outcome, where a download's bytes come from: a real
// BitTorrent peer (aria2, found through opentracker) and real web seeds (nginx, keeping its
// connections alive or closing each after its reply), all on loopback.
#include <gtest/gtest.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Servers.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "engine_ext/engine_session.h"
#include "web_arbitration.h"

namespace lt = libtorrent;
using TQ::testing::HttpConnections;
using TQ::testing::TempDir;
using namespace std::chrono_literals;

namespace TQ::engine_ext {
namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;

// Log lines of the engine: the torrent blocks new web connections (with the default limit of
// 200 KiB/s), drops one, starts one.
constexpr char kBlocked[] = ") > limit(204800),so disable new web connection";
constexpr char kDropped[] = "[wq5024] disconnect one web seed: [";
constexpr char kWebStarted[] = "web seed connection started: ";

// Limit speed mode (VIP level 0), or full speed mode (web seeds unrestrained).
std::function<void(lt::settings_pack&)> SpeedMode(bool full) {
    return [full](lt::settings_pack& p) {
        if (full)
            p.set_int(lt::settings_pack::is_vip, 1);
        // aria2 takes no uTP: an outgoing uTP attempt would keep the peer away until it times out
        p.set_bool(lt::settings_pack::enable_outgoing_utp, false);
        // one connection for each kind of web seed
        p.set_int(lt::settings_pack::max_web_seed_connections, 4);
    };
}

// The four per-kind web seed figures of a status, in the order url/http, external, vip, svip.
std::array<std::int64_t, 4> KindTotals(const lt::torrent_status& st) {
    return {st.total_web_downloaded, st.total_web_downloaded_external, st.total_web_downloaded_vip,
            st.total_web_downloaded_svip};
}
std::array<std::int64_t, 4> KindRates(const lt::torrent_status& st) {
    return {st.web_download_payload_rate, st.external_download_payload_rate,
            st.vip_download_payload_rate, st.svip_download_payload_rate};
}
std::int64_t KindTotal(const lt::torrent_status& st, int type) {
    return KindTotals(st)[WebSeedBucket(type)];
}

// One request as nginx logged it once it was over: "<method> <uri> <status> <bytes>
// range=<Range header> conn=<connection serial>".
struct WebRequest {
    std::int64_t bytes = 0;    // body bytes sent
    std::int64_t wanted = -1;  // bytes the range asked for; -1 without a range
    std::string conn;          // nginx's serial number of the connection
    // The client closed the connection before the reply was through: the engine dropped it.
    bool cut() const { return wanted >= 0 && bytes < wanted; }
};

std::vector<WebRequest> WebRequests(const TQ::testing::NginxServer& web) {
    std::vector<WebRequest> out;
    for (const std::string& line : web.AccessLog()) {
        WebRequest r;
        std::size_t pos = 0;
        for (int field = 0; field < 3; ++field)
            pos = line.find(' ', pos) + 1;
        r.bytes = std::stoll(line.substr(pos));
        const std::size_t range = line.find("range=bytes=");
        if (range != std::string::npos) {
            const std::size_t from = range + 12;
            const std::size_t dash = line.find('-', from);
            const std::size_t end = line.find(' ', dash);
            if (dash != std::string::npos && end != std::string::npos && end > dash + 1) {
                r.wanted = std::stoll(line.substr(dash + 1, end - dash - 1)) -
                           std::stoll(line.substr(from, dash - from)) + 1;
            }
        }
        const std::size_t conn = line.find("conn=");
        if (conn != std::string::npos)
            r.conn = line.substr(conn + 5);
        out.push_back(r);
    }
    return out;
}

// Sum of nginx's $body_bytes_sent over the requests [from, end).
std::int64_t BodyBytesSent(const std::vector<WebRequest>& requests, std::size_t from = 0) {
    std::int64_t sum = 0;
    for (std::size_t i = from; i < requests.size(); ++i)
        sum += requests[i].bytes;
    return sum;
}
std::int64_t BodyBytesSent(const TQ::testing::NginxServer& web) {
    return BodyBytesSent(WebRequests(web));
}

std::size_t Connections(const std::vector<WebRequest>& requests) {
    std::set<std::string> serials;
    for (const WebRequest& r : requests)
        serials.insert(r.conn);
    return serials.size();
}

// Requests cut short by the client, not counting the last one: the engine closes its web
// connections when the download completes, maybe in the middle of a reply.
std::size_t CutBeforeTheEnd(const std::vector<WebRequest>& requests) {
    std::size_t cut = 0;
    for (std::size_t i = 0; i + 1 < requests.size(); ++i)
        cut += requests[i].cut() ? 1 : 0;
    return cut;
}

// A torrent of random data (one file, or a directory of equal files) beside its source, the
// tracker that knows it and, when given a rate, an aria2 seeder limited to it.
class Swarm {
public:
    Swarm(std::int64_t size, std::int64_t peer_rate, int files = 1) {
        const std::string content = dir_ / "data/content";
        if (files == 1) {
            std::filesystem::create_directories(dir_ / "data");
            TQ::testing::WriteRandomFile(content, size, 21);
        } else {
            std::filesystem::create_directories(content);
            for (int i = 0; i < files; ++i) {
                TQ::testing::WriteRandomFile(content + "/f" + std::to_string(i), size / files,
                                             21 + i);
            }
        }
        std::vector<std::string> trackers;
        if (peer_rate > 0) {
            // the info-hash does not depend on the trackers: whitelist it, then name the tracker
            const std::string hash =
                TQ::testing::MakeTorrent(content, dir_ / "plain.torrent").info_hash_hex;
            tracker_ = std::make_unique<TQ::testing::OpenTracker>(std::vector<std::string>{hash});
            trackers.push_back(tracker_->AnnounceUrl());
        }
        torrent_ = TQ::testing::MakeTorrent(content, dir_ / "t.torrent", trackers).path;
        if (peer_rate > 0) {
            seeder_ =
                std::make_unique<TQ::testing::Aria2Seeder>(torrent_, dir_ / "data", peer_rate);
        }
    }

    // The directory a web seed serves: a single file is at "content", a directory's files at
    // "content/f<i>".
    std::string web_root() const { return dir_ / "data"; }
    lt::add_torrent_params Params(const std::string& save = "dl") const {
        return TorrentParams(torrent_, dir_ / save);
    }

private:
    TempDir dir_{"rrz-arbitration"};
    std::string torrent_;
    std::unique_ptr<TQ::testing::OpenTracker> tracker_;
    std::unique_ptr<TQ::testing::Aria2Seeder> seeder_;
};

// ---- the web seed's share beside a peer that alone is well above the limit

// Limit mode is measured over a stretch of the download after the first drop (well before its
// end, where the swarm slows down); full mode over the whole download.
constexpr std::int64_t kLimitShareSize = 16 * kMiB;
constexpr std::int64_t kLimitWindowBytes = 4 * kMiB;
constexpr std::int64_t kFullShareSize = 8 * kMiB;
constexpr std::int64_t kFastPeerRate = 2 * kMiB;
constexpr std::int64_t kShareWebRate = 1 * kMiB;

struct ShareRun {
    lt::torrent_status st;
    std::int64_t bytes = 0;      // downloaded in the measured stretch
    std::int64_t web_bytes = 0;  // of which from the web seed
    // web connections open at the end of the stretch
    int web_connections = 0;
    // what the web server logged: before the measured stretch, and all of it
    std::size_t requests_before = 0;
    std::vector<WebRequest> requests;
    std::vector<std::string> logs;
    double web_share() const { return static_cast<double>(web_bytes) / bytes; }
};

std::string Describe(const std::vector<WebRequest>& requests, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < requests.size(); ++i) {
        out += "[conn " + requests[i].conn + ": " + std::to_string(requests[i].bytes) + " of " +
               std::to_string(requests[i].wanted) + "] ";
    }
    return out;
}

// Each drop carries out the choice logged just before it, with a line in the torrent's, the
// session's and the connection's log. (A choice that finds its connection already disconnecting
// is left without a drop.)
void ExpectDropsLogged(const std::vector<std::string>& logs) {
    std::size_t chosen = 0, dropped = 0, reasons = 0;
    std::string pending;
    for (const std::string& line : logs) {
        if (line.find("[wq5024] choosed one web seed [") != std::string::npos) {
            ++chosen;
            pending = line.substr(line.find('[', 10));
            pending = pending.substr(0, pending.find(']') + 1);
        } else if (line.find(kDropped) != std::string::npos) {
            ++dropped;
            EXPECT_FALSE(pending.empty()) << "dropped without a choice: " << line;
            EXPECT_NE(line.find(pending), std::string::npos) << line;
            pending.clear();
        } else if (line.find("disconnect one web connection when bt speed is enough") !=
                   std::string::npos) {
            ++reasons;
        }
    }
    EXPECT_GE(dropped, 1u);
    EXPECT_GE(chosen, dropped);
    EXPECT_GE(reasons, 2 * dropped);
}

// Limit mode measures from the first web connection dropped (the swarm's own rate has been
// measured above the limit) over the next kLimitWindowBytes of the download; full mode the whole
// download. The web server's log says what the web seed sent.
ShareRun DownloadBesideFastPeer(HttpConnections connections, bool full) {
    Swarm swarm(full ? kFullShareSize : kLimitShareSize, kFastPeerRate);
    TQ::testing::NginxServer web(swarm.web_root(), kShareWebRate, 0, connections);
    EngineSession s(SpeedMode(full));
    lt::torrent_handle h = s.Add(swarm.Params());
    h.add_url_seed(web.Url("content"), kUrlSeed, false);
    ShareRun run;
    lt::torrent_status start;
    if (!full) {
        EXPECT_TRUE(s.WaitUntil([&] { return s.CountLogs(kDropped) > 0; }, 30s));
        // what the server logged so far was over before the drop
        run.requests_before = web.AccessLog().size();
        start = h.status();
        EXPECT_TRUE(s.WaitUntil(
            [&] {
                const lt::torrent_status st = h.status();
                return st.is_seeding || st.total_payload_download >=
                                            start.total_payload_download + kLimitWindowBytes;
            },
            60s));
    } else {
        EXPECT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }, 60s))
            << "progress " << h.status().progress;
        // the connections closed at completion have been logged
        s.WaitUntil([&] { return BodyBytesSent(web) >= h.status().total_web_downloaded; }, 5s);
    }
    run.st = h.status();
    run.bytes = run.st.total_payload_download - start.total_payload_download;
    run.web_bytes = run.st.total_web_downloaded - start.total_web_downloaded;
    std::vector<lt::peer_info> peers;
    h.get_peer_info(peers);
    for (const lt::peer_info& p : peers) {
        if (p.connection_type & (lt::peer_info::web_seed | lt::peer_info::http_seed))
            ++run.web_connections;
    }
    run.requests = WebRequests(web);
    run.logs = s.Logs();
    return run;
}

class WebShareTest : public ::testing::TestWithParam<HttpConnections> {};

TEST_P(WebShareTest, LimitModeHoldsTheWebSeedBackOnceThePeerIsMeasuredFastEnough) {
    const ShareRun run = DownloadBesideFastPeer(GetParam(), false);
    EXPECT_GE(run.st.outgoing_bt_connections, 1);
    EXPECT_GE(run.bytes, kLimitWindowBytes);
    // The drop closed the web connection in the middle of a reply: whatever the server logged
    // after it was cut short, and at most the one request that was in flight.
    ASSERT_GE(run.requests.size(), run.requests_before);
    EXPECT_LE(run.requests.size() - run.requests_before, 1u)
        << Describe(run.requests, run.requests_before);
    std::size_t served_in_full = 0;
    for (std::size_t i = run.requests_before; i < run.requests.size(); ++i)
        served_in_full += run.requests[i].cut() ? 0 : 1;
    EXPECT_EQ(served_in_full, 0u) << Describe(run.requests, run.requests_before);
    // Nothing brings a web seed back while the peer is fast, not even a server that closes after
    // each reply.
    EXPECT_EQ(run.web_connections, 0);
    EXPECT_LT(run.web_share(), 0.1) << run.web_bytes << " of " << run.bytes << " bytes";
    ExpectDropsLogged(run.logs);
}

TEST_P(WebShareTest, FullModeGivesTheWebSeedARealShare) {
    const ShareRun run = DownloadBesideFastPeer(GetParam(), true);
    EXPECT_GE(run.st.outgoing_bt_connections, 1);
    EXPECT_GE(run.bytes, kFullShareSize);
    // never dropped: no reply cut short before the download completed
    EXPECT_EQ(CutBeforeTheEnd(run.requests), 0u);
    EXPECT_GT(run.web_share(), 0.3) << run.web_bytes << " of " << run.bytes << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Servers, WebShareTest,
                         ::testing::Values(HttpConnections::kKeepAlive,
                                           HttpConnections::kCloseAfterReply),
                         [](const auto& info) {
                             return info.param == HttpConnections::kKeepAlive ? "KeepAlive"
                                                                              : "CloseAfterReply";
                         });

// ---- which web traffic counts as BitTorrent

// A peer below the limit and one web seed that takes the torrent above it: new web connections
// are blocked either way, but whether the web seed is dropped depends on its kind. The web
// server's log measures it over the whole download: a web seed that is never dropped keeps its
// one connection and sends most of the bytes; one that is dropped comes back on a new connection
// once the block is lifted (the peer alone is below the limit).
constexpr std::int64_t kKindSize = 4 * kMiB;
constexpr std::int64_t kSlowPeerRate = 128 * kKiB;
constexpr std::int64_t kKindWebRate = 384 * kKiB;

TEST(WebSeedKinds, VipTrafficIsWebTrafficExternalCountsAsBitTorrent) {
    const struct {
        int type;
        bool dropped;
    } cases[] = {
        // peer alone (128 KiB/s) below the limit: the web seed stays
        {kVipSeed, false},
        {kSvipSeed, false},
        // peer and external seed together (512 KiB/s) above it: the web seed goes
        {kExternalSeed, true},
    };
    Swarm swarm(kKindSize, kSlowPeerRate);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        TQ::testing::NginxServer web(swarm.web_root(), kKindWebRate);
        EngineSession s(SpeedMode(false));
        lt::torrent_handle h = s.Add(swarm.Params("dl" + std::to_string(c.type)));
        h.add_url_seed(web.Url("content"), c.type, false);
        ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }, 120s))
            << "progress " << h.status().progress;
        // the connections closed at completion have been logged
        s.WaitUntil([&] { return BodyBytesSent(web) >= KindTotal(h.status(), c.type); }, 5s);
        const lt::torrent_status st = h.status();
        const std::vector<WebRequest> requests = WebRequests(web);
        const double web_share = static_cast<double>(BodyBytesSent(requests)) / kKindSize;
        EXPECT_GE(st.outgoing_bt_connections, 1);
        EXPECT_GE(s.CountLogs(kBlocked), 1u) << "new web connections are blocked either way";
        if (c.dropped) {
            EXPECT_GE(Connections(requests), 2u) << "the web seed was never dropped";
        } else {
            EXPECT_EQ(Connections(requests), 1u) << "the web seed was dropped";
            EXPECT_EQ(CutBeforeTheEnd(requests), 0u);
            EXPECT_GT(web_share, 0.5);
        }
    }
}

// ---- exact accounting

// Web seeds of all four kinds (one URL, one entry per kind) and nothing else.
constexpr int kKinds[] = {kUrlSeed, kExternalSeed, kVipSeed, kSvipSeed};

TEST(WebAccounting, PausedTorrentsWebRatesFadeAndItsTotalsAreComplete) {
    Swarm swarm(8 * kMiB, 0);
    // paced as well: the seeds that join the first one get single blocks, which slip through a
    // per-response rate
    TQ::testing::NginxServer web(swarm.web_root(), 96 * kKiB, 12);
    EngineSession s(SpeedMode(true));
    lt::torrent_handle h = s.Add(swarm.Params());
    for (int type : kKinds)
        h.add_url_seed(web.Url("content"), type, false);
    ASSERT_TRUE(s.WaitUntil(
        [&] {
            for (std::int64_t r : KindRates(h.status())) {
                if (r == 0)
                    return false;
            }
            return true;
        },
        30s));
    ASSERT_FALSE(h.status().is_finished);
    // a tick has just passed: pause half a second later, in the middle of a web seed's reply
    s.Run(500ms);
    h.pause();
    ASSERT_TRUE(s.WaitForAlert(
        [](const lt::alert* a) { return lt::alert_cast<lt::torrent_paused_alert>(a) != nullptr; },
        10s));

    // All of the torrent's traffic is web traffic, so the kinds' rates together never exceed the
    // torrent's own rate, which the engine lets fall to 0 while paused. The first paused tick
    // still takes in the last part of a second; from then on each kind's rate fades.
    std::array<std::int64_t, 4> first_tick{};
    for (int i = 1; i <= 8; ++i) {
        s.Run(500ms);
        const lt::torrent_status st = h.status();
        const std::array<std::int64_t, 4> rates = KindRates(st);
        std::int64_t sum = 0;
        for (std::int64_t r : rates)
            sum += r;
        EXPECT_LE(sum, st.download_payload_rate) << "after " << i * 500 << " ms";
        if (i == 2)
            first_tick = rates;
    }
    const lt::torrent_status st = h.status();
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_GT(first_tick[k], 0);
        // at least two more ticks at 4/5 each
        EXPECT_LE(KindRates(st)[k], first_tick[k] * 16 / 25);
    }
    // and the last second of the connections the pause closed has reached the totals
    std::int64_t web_total = 0;
    for (std::int64_t t : KindTotals(st))
        web_total += t;
    EXPECT_EQ(web_total, st.total_payload_download);
}

TEST(WebAccounting, TotalEqualsWhatAClosingServerSent) {
    // one HTTP request per file, and the server closes the connection after each reply, at any
    // point of a second
    Swarm swarm(8 * kMiB, 0, 48);
    TQ::testing::NginxServer web(swarm.web_root(), 2 * kMiB, 0, HttpConnections::kCloseAfterReply);
    EngineSession s(SpeedMode(true));
    lt::torrent_handle h = s.Add(swarm.Params());
    // a multi-file torrent's web seed URL names the directory above the torrent's
    h.add_url_seed(web.Url(), kExternalSeed, false);
    ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }, 60s))
        << "progress " << h.status().progress;
    // the totals take in the last second at the next tick
    s.WaitUntil([&] { return KindTotal(h.status(), kExternalSeed) >= BodyBytesSent(web); }, 5s);
    s.Run(1500ms);
    const lt::torrent_status st = h.status();
    EXPECT_GT(web.AccessLog().size(), 20u);
    EXPECT_EQ(KindTotal(st, kExternalSeed), BodyBytesSent(web));
    EXPECT_EQ(KindTotal(st, kExternalSeed), st.total_payload_download);
}

}  // namespace
}  // namespace TQ::engine_ext
