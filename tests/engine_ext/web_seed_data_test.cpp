// What a web seed sends reaches the disk only through a passed hash check: a server that sends
// one wrong byte costs its piece, and the piece comes again from a source that sends it right.
#include <gtest/gtest.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "Servers.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "engine_ext/engine_session.h"

namespace lt = libtorrent;
namespace fs = std::filesystem;
using TQ::testing::TempDir;

namespace TQ::engine_ext {
namespace {

constexpr int kPiece = 64 * 1024;

TEST(WebSeedDataTest, AWrongByteFailsItsPieceWhichComesAgainFromAnotherServer) {
    struct Case {
        const char* what;
        std::int64_t size;
        std::int64_t wrong_at;     // the byte the bad server changes
        std::uint64_t limit_rate;  // nginx's per-reply rate: small sends split blocks apart
    };
    const Case cases[] = {
        {"in the middle of a piece", 16 * kPiece + 777, 3 * kPiece + 20000, 0},
        {"the last byte of a block, the reply trickling", 16 * kPiece + 777,
         5 * kPiece + 2 * 16384 - 1, 256 * 1024},
        {"in the short last piece", 16 * kPiece + 777, 16 * kPiece + 500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir{"rrz-webdata"};
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "bad");
        TQ::testing::WriteRandomFile(dir / "data/file.bin", static_cast<std::uint64_t>(c.size), 11);
        const std::string torrent =
            TQ::testing::MakeTorrent(dir / "data/file.bin", dir / "t.torrent", {}, {}, kPiece).path;
        fs::copy_file(dir / "data/file.bin", dir / "bad/file.bin");
        {
            std::fstream f(dir / "bad/file.bin", std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(c.wrong_at);
            const char byte = static_cast<char>(f.get());
            f.seekp(c.wrong_at);
            f.put(static_cast<char>(byte ^ 0x5a));
        }
        const int wrong_piece = static_cast<int>(c.wrong_at / kPiece);

        TQ::testing::NginxServer bad(dir / "bad", c.limit_rate);
        TQ::testing::NginxServer good(dir / "data");
        EngineSession s;
        auto params = TorrentParams(torrent, dir / "dl");
        params.url_seeds.push_back(bad.Url("file.bin"));
        auto h = s.Add(params);

        int failed_piece = -1;
        ASSERT_TRUE(s.WaitForAlert([&](const lt::alert* a) {
            if (const auto* f = lt::alert_cast<lt::hash_failed_alert>(a)) {
                failed_piece = static_cast<int>(f->piece_index);
                return true;
            }
            return false;
        })) << "no piece failed its hash";
        EXPECT_EQ(failed_piece, wrong_piece);
        EXPECT_FALSE(h.have_piece(lt::piece_index_t{wrong_piece}));

        h.add_url_seed(good.Url("file.bin"));
        ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }, std::chrono::seconds(120)));
        // a piece counts once its hash passed, which can be before its last write: the files are
        // whole on disk once the finished torrent has flushed them
        ASSERT_TRUE(s.WaitUntil([&] { return h.status().files_flushed != 0; }));
        EXPECT_TRUE(TQ::testing::ReadFile(dir / "dl/file.bin") ==
                    TQ::testing::ReadFile(dir / "data/file.bin"))
            << "the downloaded file differs from the content";
        EXPECT_GE(h.status().total_failed_bytes,
                  std::min<std::int64_t>(kPiece, c.size - std::int64_t{wrong_piece} * kPiece));
    }
}

}  // namespace
}  // namespace TQ::engine_ext
