/*
 * Reads, replaces and examines files with POSIX calls. Reads fill a local buffer that reaches the
 * caller only when complete. A write first resolves symbolic links, then fills a temporary file
 * beside the real target, flushes it, renames it and flushes the directory. The cleanup of old
 * temporaries resolves the path in the same way, so it searches the directory in which writes
 * create them.
 */
#include "KVFileSystemUtils.h"
#include "KVTempFileName.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace TQ::KVFileSystemUtils {

bool ReadWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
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
    // Type and size come from the open descriptor, so replacing the path after open cannot change
    // what was checked. The sign test precedes the cast, which would turn a negative size into a
    // huge one.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<std::uint64_t>(st.st_size) <= max_size;
    std::string data;
    if (ok) {
        data.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = read(fd, &data[got], data.size() - got);
            // A signal can interrupt read before any byte arrives; that is no error, so the call
            // is repeated.
            if (n < 0 && errno == EINTR)
                continue;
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

namespace {

// Ends the walk on a link cycle. The path reached after the fortieth link is not examined, so a
// chain of 39 links is the longest that resolves.
constexpr int kMaxLinkHops = 40;

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file a write to path replaces: a symbolic link is followed to its target (which need not
// exist yet), so the link itself stays. Empty for a link loop.
std::string WriteTarget(const std::string& path) {
    std::string p = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        // lstat looks at the link itself, where stat would already follow it. A path that cannot
        // be examined is returned as it stands, which lets a dangling link lead to a file still to
        // be created.
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = readlink(p.c_str(), &link[0], link.size());
        // readlink neither terminates the text nor reports truncation, so a result that fills the
        // buffer counts as failure.
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size())
            return {};
        link.resize(static_cast<std::size_t>(n));
        // A relative target starts at the link's own directory: "/a/l" pointing to "b/c" becomes
        // "/a/b/c".
        p = link[0] == '/' ? link : DirectoryOf(p) + "/" + link;
    }
    return {};
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const std::string& data, unsigned mode) {
    const std::string target = WriteTarget(path);
    if (target.empty())
        return false;
    struct stat old {};
    const bool rewrite = stat(target.c_str(), &old) == 0;
    const std::string stem = KVTempFileName::Stem(target);
    std::string tmp;
    int fd = -1;
    // O_EXCL refuses a name that already exists, so no other file is overwritten; only that clash
    // earns another suffix, up to 16 tries.
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        tmp = stem + KVTempFileName::RandomSuffix();
        // a new file gets mode less the umask; a rewritten one keeps its mode (set below)
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  rewrite ? S_IRUSR | S_IWUSR : static_cast<mode_t>(mode));
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // fchmod is not subject to the umask, so the old permission bits are applied as they were.
    // Until then a rewrite's temporary is open to its owner alone.
    bool ok = !rewrite || fchmod(fd, old.st_mode & 07777) == 0;
    const char* p = data.data();
    std::size_t left = data.size();
    while (ok && left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        // write may accept only part of the data, so the loop goes on from the first unwritten
        // byte.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Without this flush the rename could reach the disk before the data, and a crash would leave
    // an incomplete target.
    if (ok && fsync(fd) != 0)
        ok = false;
    // Closing can still report a delayed write error, so it has to succeed before the rename.
    if (close(fd) != 0)
        ok = false;
    if (ok && std::rename(tmp.c_str(), target.c_str()) != 0)
        ok = false;
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    // Makes the rename itself survive a power loss; a failure here loses nothing already written.
    const int dfd = open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

int RemoveStaleTemporaries(const std::string& path) {
    const std::string target = WriteTarget(path);
    if (target.empty())
        return 0;
    const auto slash = target.find_last_of('/');
    const std::string file_name = slash == std::string::npos ? target : target.substr(slash + 1);
    DIR* dir = opendir(DirectoryOf(target).c_str());
    if (dir == nullptr)
        return 0;
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The directory also holds unrelated files; a name is deleted only if IsStale accepts it
        // for this file name.
        if (!KVTempFileName::IsStale(name, file_name))
            continue;
        // Entries carry bare names, so the directory is put in front. A file that cannot be
        // deleted is skipped and not counted.
        if (unlink((DirectoryOf(target) + "/" + name).c_str()) == 0)
            ++removed;
    }
    closedir(dir);
    return removed;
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
    // Only the owner's bit is tested: 0444 is read-only, 0644 is not.
    return (st.st_mode & S_IWUSR) == 0;
}

bool SetReadOnly(const std::string& path, bool read_only) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    mode_t mode = st.st_mode & 07777;
    // The change is not symmetric: 0666 made read-only is 0444, and made writable again it is
    // 0644.
    mode = read_only ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    return chmod(path.c_str(), mode) == 0;
}

}  // namespace TQ::KVFileSystemUtils
