/*
 * Reads and replaces whole files with POSIX calls and examines their size and permissions. Reads
 * collect data locally and hand it to the caller's string only after success. Writes go to a
 * temporary file beside the destination, which is flushed and then renamed into place.
 */
#include "KVFileSystemUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace TQ::KVFileSystemUtils {

bool ReadWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    // An empty file sets the fail state on ss, not the bad state on in, so it still reads as an
    // empty string.
    if (in.bad())
        return false;
    out = ss.str();
    return true;
}

bool ReadRegularFile(const std::string& path, std::size_t max_size, std::string& out) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // The open descriptor is examined, not the path, so the file checked is the file read. A size
    // equal to max_size passes.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<std::uint64_t>(st.st_size) <= max_size;
    std::string data;
    if (ok) {
        data.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = read(fd, &data[got], data.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            // A file that shrank ends early; got then stays below the expected size and the read
            // fails.
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // bytes appended meanwhile are not read: the cap holds
        ok = got == data.size();
    }
    close(fd);
    if (ok)
        out = std::move(data);
    return ok;
}

bool WriteFileAtomic(const std::string& path, const std::string& data, unsigned mode) {
    // mkostemp replaces the six X characters in place, so tmp afterwards holds the real name.
    // Staying in the same directory keeps the rename within one file system.
    std::string tmp = path + ".XXXXXX";
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkstemp makes 0600 files; give the wanted mode (umask() is process-wide, not read here).
    fchmod(fd, static_cast<mode_t>(mode));
    const char* p = data.data();
    std::size_t left = data.size();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave path naming an incomplete
    // file.
    if (ok && fsync(fd) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    // Makes the rename itself survive a power loss; a failure here loses nothing already written.
    const auto slash = path.find_last_of('/');
    // "a" gives ".", "/a" gives "/" and "d/a" gives "d".
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

int64_t GetFileSize(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool IsReadOnly(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    return (st.st_mode & S_IWUSR) == 0;
}

bool SetReadOnly(const std::string& path, bool read_only) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    mode_t mode = st.st_mode & 07777;
    // Clearing drops all three write bits but restoring adds only the owner's: 0664 becomes 0444,
    // then 0644.
    mode = read_only ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    return chmod(path.c_str(), mode) == 0;
}

}  // namespace TQ::KVFileSystemUtils
