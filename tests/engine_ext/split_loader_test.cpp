// The loader's large-file splitting, on torrent files with the sizes that matter. The data
// itself is never needed: the loader only reads the metadata.
#include <gtest/gtest.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_info.hpp>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"

namespace lt = libtorrent;

namespace TQ::engine_ext {
namespace {

constexpr int kPieceSize = 16 * 1024 * 1024;

// A v1 torrent of the given files, with placeholder piece hashes.
std::string WriteTorrent(const std::string& path,
                         const std::vector<std::pair<std::string, std::int64_t>>& files) {
    lt::file_storage fs;
    for (const auto& f : files)
        fs.add_file(f.first, f.second);
    lt::create_torrent ct(fs, kPieceSize, lt::create_torrent::v1_only);
    // The loader's form of this URL depends on whether it split the file, which SingleFileSizes
    // checks.
    ct.add_url_seed("http://127.0.0.1/a.kvz");
    // Each piece gets the same 20 characters, the length of a SHA-1 digest; no data is compared
    // with them.
    for (lt::piece_index_t i(0); i < fs.end_piece(); ++i)
        ct.set_hash(i, lt::sha1_hash("01234567890123456789"));
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), ct.generate());
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the caller loads the path. An earlier file of that name is truncated, which lets
    // SingleFileSizes reuse one path for its cases.
    std::ofstream(path, std::ios::binary)
        .write(buf.data(), static_cast<std::streamsize>(buf.size()));
    return path;
}

// Parallel lists: index i holds one file's path and its size, in file storage order.
struct Layout {
    std::vector<std::string> paths;
    std::vector<std::int64_t> sizes;
};

Layout LayoutOf(const lt::torrent_info& ti) {
    Layout l;
    const lt::file_storage& fs = ti.files();
    for (lt::file_index_t i(0); i < fs.end_file(); ++i) {
        l.paths.push_back(fs.file_path(i));
        l.sizes.push_back(fs.file_size(i));
    }
    return l;
}

TEST(SplitLoader, SingleFileSizes) {
    // A part holds at most 4294967295 bytes, and a single file is split only when it is larger and
    // the load asks for it. 4294967296 gives parts of 4294967295 and 1; 8589934590 is exactly
    // twice the limit and still gets a third part, of 0 bytes.
    const struct {
        const char* name;
        std::int64_t size;
        bool split_large_file;
        std::vector<std::string> paths;
        std::vector<std::int64_t> sizes;
        bool file_split;
    } cases[] = {
        {"largest single part", 4294967295, true, {"a.kvz"}, {4294967295}, false},
        {"one byte more", 4294967296, true, {"a.kvz.part0", "a.kvz.part1"}, {4294967295, 1}, true},
        {"two full parts and an empty one",
         8589934590,
         true,
         {"a.kvz.part0", "a.kvz.part1", "a.kvz.part2"},
         {4294967295, 4294967295, 0},
         true},
        {"not asked to split", 8589934590, false, {"a.kvz"}, {8589934590}, false},
        {"small file", 1000, true, {"a.kvz"}, {1000}, false},
    };
    TQ::testing::TempDir dir("rrz-split");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteTorrent(dir / "t.torrent", {{"a.kvz", c.size}});
        lt::error_code ec;
        lt::torrent_info ti(path, ec, 0, c.split_large_file);
        ASSERT_FALSE(ec) << ec.message();
        const Layout l = LayoutOf(ti);
        EXPECT_EQ(l.paths, c.paths);
        EXPECT_EQ(l.sizes, c.sizes);
        EXPECT_EQ(ti.file_split(), c.file_split);
        EXPECT_EQ(ti.total_size(), c.size);
        EXPECT_EQ(ti.name(), "a.kvz");
        // a split torrent counts as one with several files, so its web seeds name a directory
        ASSERT_EQ(ti.web_seeds().size(), 1u);
        EXPECT_EQ(ti.web_seeds()[0].url,
                  c.file_split ? "http://127.0.0.1/a.kvz/" : "http://127.0.0.1/a.kvz");
    }
}

TEST(SplitLoader, FileListTorrentIsNeverSplit) {
    TQ::testing::TempDir dir("rrz-split");
    // The first file is one byte over the part limit, so its size alone would have it split; being
    // listed with a second file prevents that.
    const std::string path =
        WriteTorrent(dir / "t.torrent", {{"d/big.kvz", 4294967296}, {"d/small", 10}});
    lt::error_code ec;
    lt::torrent_info ti(path, ec, 0, true);
    ASSERT_FALSE(ec) << ec.message();
    const Layout l = LayoutOf(ti);
    EXPECT_EQ(l.paths, (std::vector<std::string>{"d/big.kvz", "d/small"}));
    EXPECT_FALSE(ti.file_split());
}

TEST(SplitLoader, PartsFollowEachOtherWhereTheFileWas) {
    TQ::testing::TempDir dir("rrz-split");
    const std::string path = WriteTorrent(dir / "t.torrent", {{"a.kvz", 10000000000}});
    lt::error_code ec;
    lt::torrent_info ti(path, ec, 0, true);
    ASSERT_FALSE(ec) << ec.message();
    const lt::file_storage& fs = ti.files();
    ASSERT_EQ(fs.num_files(), 3);
    // Two full parts and a third of 1410065410 bytes lie end to end, so a part's offset is its
    // index times 4294967295.
    EXPECT_EQ(fs.file_offset(lt::file_index_t(0)), 0);
    EXPECT_EQ(fs.file_offset(lt::file_index_t(1)), 4294967295);
    EXPECT_EQ(fs.file_offset(lt::file_index_t(2)), 8589934590);
    // Rounded up, 10000000000 over 16777216 makes 597 pieces, as for the unsplit file. Parts need
    // not end on piece boundaries: 4294967295 is one byte short of 256 pieces, so piece 255 takes
    // its last byte from the second part.
    EXPECT_EQ(ti.num_pieces(), static_cast<int>((10000000000 + kPieceSize - 1) / kPieceSize));
    // a copy, as the session makes one, keeps the marker
    lt::torrent_info copy(ti);
    EXPECT_TRUE(copy.file_split());
}

}  // namespace
}  // namespace TQ::engine_ext
