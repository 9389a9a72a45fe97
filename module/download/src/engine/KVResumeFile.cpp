/*
 * Turns a torrent's resume parameters into bytes for its resume file and reads such a file back.
 * The task's own parameters travel as an extra key in the engine's dictionary, and reading hands
 * back only the engine's part.
 */
#include "KVResumeFile.h"

#include "KVFileSystemUtils.h"

#include <iterator>

#include <libtorrent/bencode.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/write_resume_data.hpp>

namespace TQ {

std::vector<char> EncodeResumeData(const lt::add_torrent_params& params,
                                   const std::string& task_param) {
    lt::entry e = lt::write_resume_data(params);
    if (!task_param.empty())
        e["task_param"] = task_param;
    std::vector<char> out;
    lt::bencode(std::back_inserter(out), e);
    return out;
}

bool WriteFileAtomically(const std::string& path, const std::vector<char>& bytes) {
    // Copying by iterator range keeps zero bytes, which bencoded binary strings may contain.
    return KVFileSystemUtils::WriteFileAtomic(path, std::string(bytes.begin(), bytes.end()));
}

bool ReadResumeFile(const std::string& path, lt::add_torrent_params& params) {
    // the engine's own cap for the files it loads
    const auto cap = static_cast<std::size_t>(lt::load_torrent_limits{}.max_buffer_size);
    std::string buf;
    if (!KVFileSystemUtils::ReadRegularFile(path, cap, buf) || buf.empty())
        return false;
    lt::error_code ec;
    // Parsed into a local first, so a failed parse leaves the caller's params alone.
    lt::add_torrent_params read = lt::read_resume_data(buf, ec);
    if (ec)
        return false;
    params = std::move(read);
    return true;
}

}  // namespace TQ
