/*
 * Produces the content files and torrents that tests feed to the engine. The two writers stand
 * alone: one fills a file with bytes fixed by its seed, the other only sets a length. MakeTorrent
 * reads content already on disk, hashes it, writes the bencoded torrent and parses those same
 * bytes again to report the info hashes, so the content must be complete before the call. The
 * writers replace whatever the target file held, and the failures checked here are thrown as
 * std::runtime_error.
 */
#include "TorrentMaker.h"

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/torrent_info.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace lt = libtorrent;

namespace TQ::testing {

void WriteRandomFile(const std::string& path, uint64_t size, uint32_t seed) {
    std::mt19937 gen(seed);
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    std::vector<uint32_t> block(16384);
    uint64_t left = size;
    while (left > 0) {
        for (auto& w : block)
            w = gen();
        // The last block is cut to what is left: a size of 65540 writes 65536 bytes, then 4. A
        // size of 0 skips the loop and leaves an empty file.
        auto n =
            static_cast<std::size_t>(std::min<uint64_t>(left, block.size() * sizeof(uint32_t)));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void WriteSparseFile(const std::string& path, uint64_t size) {
    // Growing by truncation leaves a hole where the file system has them.
    std::ofstream(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc).close();
    std::error_code ec;
    std::filesystem::resize_file(std::filesystem::u8path(path), size, ec);
    if (ec)
        throw std::runtime_error("cannot create " + path + ": " + ec.message());
}

MadeTorrent MakeTorrent(const std::string& content, const std::string& torrent_out,
                        const std::vector<std::string>& trackers,
                        const std::vector<std::string>& web_seeds, int piece_size,
                        TorrentKind kind) {
    lt::file_storage fs;
    lt::add_files(fs, content);
    if (fs.num_files() == 0)
        throw std::runtime_error("no files in " + content);
    const lt::create_flags_t flags = kind == TorrentKind::kV1   ? lt::create_torrent::v1_only
                                     : kind == TorrentKind::kV2 ? lt::create_torrent::v2_only
                                                                : lt::create_flags_t{};
    lt::create_torrent ct(fs, piece_size, flags);
    int tier = 0;
    for (const auto& t : trackers)
        ct.add_tracker(t, tier++);
    for (const auto& w : web_seeds)
        ct.add_url_seed(w);
    // Paths in the file storage begin with the last component of `content`, so hashing starts from
    // its parent: for /tmp/x/data the base is /tmp/x.
    lt::set_piece_hashes(ct, std::filesystem::u8path(content).parent_path().u8string());
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), ct.generate());
    std::ofstream out(std::filesystem::u8path(torrent_out), std::ios::binary | std::ios::trunc);
    out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    // Closing flushes the buffer, so the check below also sees a write that fails only then.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + torrent_out);
    lt::torrent_info ti(buf, lt::from_span);
    const lt::info_hash_t& hashes = ti.info_hashes();
    return {torrent_out, hashes.has_v1() ? lt::aux::to_hex(hashes.v1) : "",
            hashes.has_v2() ? lt::aux::to_hex(hashes.v2) : ""};
}

}  // namespace TQ::testing
