// What a web seed connection asks nginx for when BitTorrent peers can give part of the torrent:
// pieces a peer has stay with the peer, and blocks requested from a peer are never asked of the
// web server as well.
#include <gtest/gtest.h>

#include <libtorrent/address.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Servers.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "engine_ext/engine_session.h"

namespace lt = libtorrent;
namespace fs = std::filesystem;
using TQ::testing::TempDir;

namespace TQ::engine_ext {
namespace {

constexpr std::int64_t kKiB = 1024;
constexpr int kPiece = 64 * 1024;

// The byte ranges nginx was asked for, [first, last] each, and the bytes it sent.
struct Served {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::int64_t bytes = 0;
};

Served ServedBy(const TQ::testing::NginxServer& web) {
    Served out;
    for (const std::string& line : web.AccessLog()) {
        std::size_t pos = 0;
        for (int field = 0; field < 3; ++field)
            pos = line.find(' ', pos) + 1;
        out.bytes += std::stoll(line.substr(pos));
        const std::size_t range = line.find("range=bytes=");
        if (range == std::string::npos)
            continue;
        const std::size_t from = range + 12;
        const std::size_t dash = line.find('-', from);
        out.ranges.emplace_back(std::stoll(line.substr(from, dash - from)),
                                std::stoll(line.substr(dash + 1)));
    }
    return out;
}

class WebPicksTest : public ::testing::Test {
protected:
    // `size` random bytes in <dir>/data/file.bin and a torrent of 64 KiB pieces.
    void Make(std::int64_t size) {
        size_ = size;
        fs::create_directories(dir_ / "data");
        TQ::testing::WriteRandomFile(dir_ / "data/file.bin", static_cast<std::uint64_t>(size), 7);
        torrent_ =
            TQ::testing::MakeTorrent(dir_ / "data/file.bin", dir_ / "t.torrent", {}, {}, kPiece)
                .path;
    }

    // A copy of the data whose bytes from `from` on are zero, so that a peer checking it has
    // only the pieces before.
    std::string PartialCopy(std::int64_t from) {
        const std::string dir = dir_ / "partial";
        fs::create_directories(dir);
        fs::copy_file(dir_ / "data/file.bin", dir + "/file.bin");
        std::fstream f(dir + "/file.bin", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(from);
        const std::string zeros(static_cast<std::size_t>(size_ - from), '\0');
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        return dir;
    }

    static lt::tcp::endpoint Local(EngineSession& s) {
        return lt::tcp::endpoint(lt::make_address("127.0.0.1"), s.ses().listen_port());
    }

    TempDir dir_{"rrz-webpicks"};
    std::string torrent_;
    std::int64_t size_ = 0;
};

// The peer's rate, measured at the downloader, reaching `rate` bytes per second.
bool PeerRateReaches(EngineSession& s, const lt::torrent_handle& h, int rate) {
    int best = 0;
    const bool reached = s.WaitUntil(
        [&] {
            std::vector<lt::peer_info> peers;
            h.get_peer_info(peers);
            for (const auto& p : peers) {
                if (!(p.flags & lt::peer_info::remote_choked))
                    best = std::max(best, p.payload_down_speed);
            }
            return best >= rate;
        },
        std::chrono::seconds(60));
    if (!reached)
        ADD_FAILURE() << "the peer's rate reached " << best << " B/s, not " << rate;
    return reached;
}

TEST_F(WebPicksTest, PiecesAPeerHasAreNotAskedOfTheWeb) {
    Make(8 * 1024 * kKiB);
    const std::int64_t half = size_ / 2;
    // the peer has the first half and gives it faster than the web server gives anything
    EngineSession peer;
    auto peer_params = TorrentParams(torrent_, PartialCopy(half));
    auto ph = peer.Add(peer_params);
    ASSERT_TRUE(peer.WaitUntil([&] {
        const auto st = ph.status();
        return st.state != lt::torrent_status::checking_files &&
               st.state != lt::torrent_status::checking_resume_data && st.num_pieces > 0;
    }));
    ASSERT_EQ(ph.status().num_pieces, static_cast<int>(half / kPiece));
    ph.set_upload_limit(static_cast<int>(2048 * kKiB));

    TQ::testing::NginxServer web(dir_ / "data", 512 * kKiB);
    // a short queue to the peer, so that most of what it has is not requested from it yet
    EngineSession s(
        [](lt::settings_pack& p) { p.set_int(lt::settings_pack::max_out_request_queue, 16); });
    auto h = s.Add(TorrentParams(torrent_, dir_ / "dl"));
    h.connect_peer(Local(peer));
    // the web seed comes while the download is young, when the engine picks at random
    ASSERT_TRUE(PeerRateReaches(s, h, 1));
    h.add_url_seed(web.Url("file.bin"));
    ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }, std::chrono::seconds(120)));

    const Served served = ServedBy(web);
    ASSERT_FALSE(served.ranges.empty());
    for (const auto& r : served.ranges)
        EXPECT_GE(r.first, half) << "asked the web for bytes " << r.first << "-" << r.second;
}

TEST_F(WebPicksTest, WithoutPeersTheWebServesTheWholeTorrentOnce) {
    Make(4 * 1024 * kKiB + 12345);
    TQ::testing::NginxServer web(dir_ / "data");
    EngineSession s;
    auto params = TorrentParams(torrent_, dir_ / "dl");
    params.url_seeds.push_back(web.Url("file.bin"));
    auto h = s.Add(params);
    ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }, std::chrono::seconds(120)));

    Served served = ServedBy(web);
    EXPECT_EQ(served.bytes, size_);
    // a connection alone streams: each request takes up where the one before ended, save for
    // a few jumps to where the torrent still lacks pieces
    int jumps = 0;
    for (std::size_t i = 1; i < served.ranges.size(); ++i)
        jumps += served.ranges[i].first != served.ranges[i - 1].second + 1 ? 1 : 0;
    // (each jump is to a random piece of what is left: about ln(pieces) of them; a request
    // per piece, out of order, makes one per range)
    EXPECT_LE(jumps, 16) << served.ranges.size() << " ranges";
    std::sort(served.ranges.begin(), served.ranges.end());
    std::int64_t next = 0;
    for (const auto& r : served.ranges) {
        EXPECT_EQ(r.first, next) << "a gap or an overlap";
        next = r.second + 1;
    }
    EXPECT_EQ(next, size_);
}

TEST_F(WebPicksTest, BlocksRequestedFromAPeerAreNotAskedOfTheWeb) {
    Make(2 * 1024 * kKiB);
    // a seed too slow to wait for: the web takes what is not requested from it, and at the
    // end the blocks still on their way from the seed stay with it
    EngineSession peer;
    auto ph = peer.Add(TorrentParams(torrent_, dir_ / "data"));
    ASSERT_TRUE(peer.WaitUntil([&] { return ph.status().is_seeding; }));
    ph.set_upload_limit(static_cast<int>(64 * kKiB));

    TQ::testing::NginxServer web(dir_ / "data", 512 * kKiB);
    EngineSession s;
    auto h = s.Add(TorrentParams(torrent_, dir_ / "dl"));
    // who each block was requested from, in order, from the first request on
    std::map<std::pair<int, int>, std::vector<std::uint16_t>> asked;
    const auto record = [&](const lt::alert* a) {
        if (const auto* d = lt::alert_cast<lt::block_downloading_alert>(a))
            asked[{static_cast<int>(d->piece_index), d->block_index}].push_back(d->endpoint.port());
    };
    h.connect_peer(Local(peer));
    // the web seed comes once the seed gives something
    ASSERT_TRUE(s.WaitForAlert([&](const lt::alert* a) {
        record(a);
        return h.status().total_payload_download > 0;
    }));
    h.add_url_seed(web.Url("file.bin"));
    ASSERT_TRUE(s.WaitForAlert(
        [&](const lt::alert* a) {
            record(a);
            return lt::alert_cast<lt::torrent_finished_alert>(a) != nullptr;
        },
        std::chrono::seconds(120)));
    const std::uint16_t peer_port = peer.ses().listen_port();
    for (const auto& [block, from] : asked) {
        const auto first_peer = std::find(from.begin(), from.end(), peer_port);
        const auto web_after = std::find_if(first_peer, from.end(),
                                            [&](std::uint16_t port) { return port == web.port(); });
        EXPECT_TRUE(first_peer == from.end() || web_after == from.end())
            << "block " << block.first << "," << block.second
            << " was asked of the web while the peer had it requested";
    }

    EXPECT_GT(ServedBy(web).bytes, 0);
}

TEST_F(WebPicksTest, TheWebTakesOverWhenThePeerThatHadTheRestGoesAway) {
    Make(8 * 1024 * kKiB);
    // a downloading peer with all but the last piece, fast enough that the web waits for it
    // once it has taken that piece; gone halfway
    EngineSession peer;
    auto ph = peer.Add(TorrentParams(torrent_, PartialCopy(size_ - kPiece)));
    ASSERT_TRUE(peer.WaitUntil([&] {
        const auto st = ph.status();
        return st.state != lt::torrent_status::checking_files &&
               st.state != lt::torrent_status::checking_resume_data && st.num_pieces > 0;
    }));
    ASSERT_FALSE(ph.status().is_seeding);
    ph.set_upload_limit(static_cast<int>(2048 * kKiB));

    TQ::testing::NginxServer web(dir_ / "data", 512 * kKiB);
    EngineSession s;
    auto h = s.Add(TorrentParams(torrent_, dir_ / "dl"));
    h.connect_peer(Local(peer));
    ASSERT_TRUE(PeerRateReaches(s, h, static_cast<int>(600 * kKiB)));
    h.add_url_seed(web.Url("file.bin"));
    ASSERT_TRUE(s.WaitUntil([&] { return h.status().progress >= 0.5f; }));
    peer.ses().remove_torrent(ph);
    ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }, std::chrono::seconds(120)));
    EXPECT_GT(ServedBy(web).bytes, 0);
}

}  // namespace
}  // namespace TQ::engine_ext
