// A single file above 4294967295 bytes stored as parts, with the tail part fetched from a web
// seed that holds the whole (sparse) file.
#include <gtest/gtest.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Servers.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "engine_ext/engine_session.h"

namespace lt = libtorrent;
using TQ::testing::TempDir;

namespace TQ::engine_ext {
namespace {

constexpr std::int64_t kPart = 4294967295;
constexpr std::int64_t kTail = 3 * 1024 * 1024;  // random bytes at the end; the rest is a hole
constexpr std::int64_t kSize = kPart + 2 * 1024 * 1024;

std::string ReadRange(const std::string& path, std::int64_t offset, std::int64_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::string out(static_cast<std::size_t>(size), '\0');
    in.read(out.data(), static_cast<std::streamsize>(size));
    return in ? out : std::string();
}

TEST(SplitDownload, PartsFetchedFromTheWholeFile) {
    TempDir dir("rrz-splitdl");
    std::filesystem::create_directories(dir / "data");
    const std::string whole = dir / "data/a.kvz";
    TQ::testing::WriteSparseFile(whole, static_cast<std::uint64_t>(kSize));
    {
        // data that differs from the zeros of the hole, on both sides of the part boundary
        std::fstream f(whole, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(kSize - kTail);
        std::mt19937 gen(41);
        std::string tail(static_cast<std::size_t>(kTail), '\0');
        for (char& c : tail)
            c = static_cast<char>(gen());
        f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    }
    const auto made = TQ::testing::MakeTorrent(whole, dir / "t.torrent", {}, {}, 4 * 1024 * 1024);

    lt::error_code ec;
    auto ti = std::make_shared<lt::torrent_info>(made.path, ec, 0, true);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(ti->file_split());
    ASSERT_EQ(ti->num_files(), 2);

    TQ::testing::NginxServer web(dir / "data");
    EngineSession s;
    lt::add_torrent_params atp;
    atp.ti = ti;
    atp.save_path = dir / "dl";
    // only the tail part: the pieces across the boundary still need bytes of part 0
    atp.file_priorities = {lt::dont_download, lt::default_priority};
    lt::torrent_handle h = s.Add(std::move(atp));
    h.add_url_seed(web.Url("a.kvz"), 0, false);

    ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_finished; }, std::chrono::seconds(120)))
        << "progress " << h.status().progress;
    EXPECT_EQ(h.status().file_split, 1);
    h.flush_cache();
    ASSERT_TRUE(s.WaitUntil([&] { return h.status().files_flushed != 0; }));

    // the part sits directly in the save directory and holds the whole file's bytes
    const std::string part1 = dir / "dl/a.kvz.part1";
    ASSERT_TRUE(std::filesystem::exists(part1));
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(part1)), kSize - kPart);
    EXPECT_TRUE(ReadRange(part1, 0, kSize - kPart) == ReadRange(whole, kPart, kSize - kPart));
    EXPECT_FALSE(std::filesystem::exists(dir / "dl/a.kvz.part0"));

    // requests went to the URL as added, at offsets of the whole file
    bool beyond_first_part = false;
    for (const std::string& line : web.AccessLog()) {
        EXPECT_EQ(line.rfind("GET /a.kvz 206 ", 0), 0u) << line;
        const auto r = line.find("range=bytes=");
        ASSERT_NE(r, std::string::npos) << line;
        if (std::stoll(line.substr(r + 12)) >= kPart)
            beyond_first_part = true;
    }
    EXPECT_TRUE(beyond_first_part);
}

}  // namespace
}  // namespace TQ::engine_ext
