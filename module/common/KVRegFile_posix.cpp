/*
 * Maps a registry-style key path to a text file. OpenKey only remembers the file's path and the
 * access mode, and no values are cached between calls. GetValue parses the whole file to find one
 * name. SetValue hands a one-entry map to WriteValues, which takes the lock, merges the entry into
 * what is on disk, writes a temporary file and renames it over the old one. AppendEscaped and
 * ReadField must stay inverses of each other, as together they define the file format.
 */
#include "KVRegFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace TQ {
namespace {

constexpr char kRootKey[] = "Software";
constexpr char kFileName[] = "registry";
constexpr char kLockName[] = "registry.lock";

// Owns one descriptor and closes it on every return path, which for the lock file also drops the
// flock.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Relative values are to be ignored, as the base-directory rules say.
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.config";
    const passwd* pw = ::getpwuid(::getuid());
    if (pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
        return std::string(pw->pw_dir) + "/.config";
    }
    // Empty means no absolute base directory was found, and KeyFilePath then maps no key.
    return {};
}

// Keeps empty parts, so that a path ending in a backslash yields a last part of "" and the
// plain-name check can refuse it.
std::vector<std::string> SplitKeyPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        auto sep = path.find('\\', start);
        parts.push_back(path.substr(start, sep == std::string::npos ? sep : sep - start));
        if (sep == std::string::npos)
            break;
        start = sep + 1;
    }
    return parts;
}

bool IsPlainName(const std::string& part) {
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
           part.find('\0') == std::string::npos;
}

// Creates each missing level from the top. The search starts at 1 to step over the leading slash,
// so "/a/b" tries "/a" and then "/a/b". EEXIST is also what a plain file in the way gives, hence
// the final stat that asks for a directory.
bool MakeDirs(const std::string& dir) {
    std::string::size_type pos = 1;
    for (;;) {
        pos = dir.find('/', pos);
        std::string prefix = dir.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (pos == std::string::npos)
            break;
        ++pos;
    }
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DirOf(const std::string& file) {
    return file.substr(0, file.rfind('/'));
}

void AppendEscaped(const std::string& s, std::string& out) {
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '=':
                out += "\\=";
                break;
            default:
                out += c;
        }
    }
}

// Reads one escaped field up to an unescaped `stop` (or the end); false on a bad escape.
bool ReadField(const std::string& line, std::string::size_type& pos, char stop, std::string& out) {
    while (pos < line.size() && line[pos] != stop) {
        char c = line[pos++];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos == line.size())
            return false;
        char e = line[pos++];
        switch (e) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case '=':
                out += '=';
                break;
            default:
                return false;
        }
    }
    return true;
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool FileExists(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string KVRegFile::KeyFilePath(KVRegRoot root, const std::string& path) {
    if (root != KVRegRoot::kCurrentUser)
        return {};
    std::vector<std::string> parts = SplitKeyPath(path);
    if (parts.size() < 2 || parts[0] != kRootKey)
        return {};
    std::string file = ConfigHome();
    if (file.empty())
        return {};
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (!IsPlainName(parts[i]))
            return {};
        file += '/';
        file += parts[i];
    }
    return file + '/' + kFileName;
}

bool KVRegFile::OpenKey(KVRegRoot root, const std::string& path, KVRegAccess access, bool create) {
    Close();
    std::string file = KeyFilePath(root, path);
    if (file.empty())
        return false;
    if (!FileExists(file)) {
        if (!create || access != KVRegAccess::kReadWrite || !MakeDirs(DirOf(file)))
            return false;
        // WriteValues works on `file_`, so it is set before the key exists; the failure branch
        // clears it again so that IsOpen() stays false.
        file_ = file;
        access_ = access;
        // Another process may create it at the same time; WriteValues merges under the lock.
        if (!FileExists(file) && !WriteValues({})) {
            Close();
            return false;
        }
        return true;
    }
    file_ = file;
    access_ = access;
    return true;
}

bool KVRegFile::GetValue(const std::string& name, std::string& value) const {
    if (!IsOpen())
        return false;
    Values values;
    if (!ReadValues(file_, values))
        return false;
    auto it = values.find(name);
    if (it == values.end())
        return false;
    value = it->second;
    return true;
}

bool KVRegFile::SetValue(const std::string& name, const std::string& value) {
    if (!IsOpen() || access_ != KVRegAccess::kReadWrite)
        return false;
    Values values;
    // Only the changed pair is passed on; reading the other values here, outside the lock, could
    // bring back what another process has since replaced.
    values[name] = value;
    return WriteValues(values);
}

bool KVRegFile::ReadValues(const std::string& file, Values& values) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        std::string name;
        std::string value;
        std::string::size_type pos = 0;
        // A line that does not parse is skipped, not allowed to spoil the others.
        if (!ReadField(line, pos, '=', name) || pos == line.size() || name.empty())
            continue;
        // Steps over the '='. The value then runs to the end of the line, since getline has
        // already taken the '\n' given as the stop. For example `a\=b=1\n2` reads as the name
        // "a=b" and a value of 1, a line feed and 2.
        ++pos;
        if (!ReadField(line, pos, '\n', value))
            continue;
        values[name] = value;
    }
    return true;
}

// Merges `updates` into the values on disk under the lock and replaces the file.
bool KVRegFile::WriteValues(const Values& updates) const {
    const std::string dir = DirOf(file_);
    // The lock sits on its own file because the rename gives the data file a new inode: a lock on
    // the old one would not stop a writer that opens the new one. O_CLOEXEC keeps a child program
    // from inheriting the descriptor and holding the lock on.
    Fd lock(::open((dir + '/' + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        return false;
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    Values values;
    // An existing file that cannot be read ends the write; going on would replace it with the
    // updates alone and lose the rest.
    if (FileExists(file_) && !ReadValues(file_, values))
        return false;
    for (const auto& [name, value] : updates)
        values[name] = value;

    std::string text;
    for (const auto& [name, value] : values) {
        AppendEscaped(name, text);
        text += '=';
        AppendEscaped(value, text);
        text += '\n';
    }
    // Made in the target's directory, so the rename stays within one file system and is atomic.
    std::string temp = file_ + ".XXXXXX";
    Fd out(::mkstemp(temp.data()));
    if (out.get() < 0)
        return false;
    // The data is synced before the rename, so that the final name does not come to stand for
    // contents still unwritten.
    bool ok =
        ::fchmod(out.get(), 0600) == 0 && WriteAll(out.get(), text) && ::fsync(out.get()) == 0;
    // Closed by hand because a late write error may show up only in close; release() keeps the
    // destructor from closing the same number again. As close comes before `&& ok`, it runs even
    // after an earlier failure.
    ok = ::close(out.release()) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), file_.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirfd.get() >= 0)
        ::fsync(dirfd.get());
    return true;
}

}  // namespace TQ
