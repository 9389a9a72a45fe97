#include "KVResumeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <libtorrent/bencode.hpp>
#include <libtorrent/read_resume_data.hpp>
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
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkstemp(&tmp[0]);
    if (fd < 0)
        return false;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // mkstemp creates 0600; resume files are ordinary user files
    ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && std::rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(tmp.c_str());
    return false;
}

bool ReadResumeFile(const std::string& path, lt::add_torrent_params& params) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> buf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || buf.empty())
        return false;
    lt::error_code ec;
    lt::add_torrent_params read = lt::read_resume_data(buf, ec);
    if (ec)
        return false;
    params = std::move(read);
    return true;
}

}  // namespace TQ
