/*
 * Reads, replaces and examines files through the wide Win32 calls, converting each UTF-8 path on
 * the way in. Reads size a buffer from the open file and pass it on only when it was filled. A
 * write fills a temporary file beside the target, flushes and closes it, and moves it over the
 * target, retrying while another process holds that file. Read-only targets have the attribute
 * lifted for the move, and the old attributes are set again afterwards.
 */
#include <windows.h>

#include <cstdlib>
#include <random>

#include "KVFileSystemUtils.h"
#include "KVProcess.h"
#include "KVTempFileName.h"
#include "KVWideString_win.h"

namespace TQ::KVFileSystemUtils {

namespace {

// Owns one Win32 handle and closes it on every way out of a function. Copying is disabled because
// two owners would close the same handle twice.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid())
            CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Win32 calls report failure with either of these two values, so neither is ever closed.
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    // Closes now; false when closing failed.
    bool close() {
        const bool ok = !valid() || CloseHandle(h_) != FALSE;
        // Forgotten even when closing failed, so the destructor does not close it a second time.
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

std::size_t LastSeparator(const std::string& path) {
    return path.find_last_of("/\\");
}

// "a" gives ".", "\a" keeps its "\", and "C:/a" gives "C:", to which the caller adds a slash
// again.
std::string DirectoryOf(const std::string& path) {
    const auto slash = LastSeparator(path);
    return slash == std::string::npos ? "."
           : slash == 0               ? path.substr(0, 1)
                                      : path.substr(0, slash);
}

// Sharing all three kinds of access lets other processes write, rename or delete the file while it
// is being read.
HANDLE OpenForReading(const std::string& path) {
    return CreateFileW(KVWide::FromUtf8(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The caller sets the size of data beforehand, and success means all of it was filled. An empty
// string succeeds without a read.
bool ReadAll(HANDLE h, std::string& data) {
    std::size_t got = 0;
    while (got < data.size()) {
        const std::size_t chunk = data.size() - got;
        DWORD n = 0;
        // ReadFile takes a 32-bit count, so large files go in pieces of at most 256 MiB: 600 MiB
        // is read as 256, 256 and 88. Zero bytes read means the file ended early, which fails.
        if (ReadFile(h, &data[got], chunk > 0x10000000 ? 0x10000000 : static_cast<DWORD>(chunk), &n,
                     nullptr) == FALSE ||
            n == 0) {
            return false;
        }
        got += n;
    }
    return true;
}

bool WriteAll(HANDLE h, const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // The cap keeps the remaining size within the 32-bit count; the loop then advances by what
        // was really written.
        const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD n = 0;
        if (WriteFile(h, p, chunk, &n, nullptr) == FALSE || n == 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// A file that another process holds open cannot be replaced: a front-end reading the runtime
// descriptor, a virus scanner. Such holds are short, so the move is tried again for about a second.
bool ReplaceWith(const std::wstring& from, const std::wstring& to) {
    // The waits add up to 1278 ms over eleven attempts. The closing 0 marks the last attempt,
    // after which no wait follows.
    static constexpr DWORD kWaitsMs[] = {1, 2, 5, 10, 20, 40, 80, 160, 320, 640, 0};
    for (const DWORD wait : kWaitsMs) {
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE) {
            return true;
        }
        // Read at once, before another call can change it. Only errors that a passing hold on the
        // file can cause are worth a retry; others fail immediately.
        const DWORD error = GetLastError();
        if (wait == 0 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION &&
                          error != ERROR_LOCK_VIOLATION)) {
            return false;
        }
        Sleep(wait);
    }
    return false;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& out) {
    Handle h(OpenForReading(path));
    LARGE_INTEGER size{};
    // The order matters: the size is asked for only on a valid handle, and tested only once it has
    // been filled in.
    if (!h.valid() || GetFileSizeEx(h.get(), &size) == FALSE || size.QuadPart < 0)
        return false;
    std::string data(static_cast<std::size_t>(size.QuadPart), '\0');
    if (!ReadAll(h.get(), data))
        return false;
    out = std::move(data);
    return true;
}

bool ReadRegularFile(const std::string& path, std::size_t max_size, std::string& out) {
    // Directories cannot be opened this way; pipes and devices are not disk files.
    Handle h(OpenForReading(path));
    LARGE_INTEGER size{};
    // The sign test comes before the cast, since a negative size would turn into a huge one. A
    // file of exactly max_size bytes is accepted.
    if (!h.valid() || GetFileType(h.get()) != FILE_TYPE_DISK ||
        GetFileSizeEx(h.get(), &size) == FALSE || size.QuadPart < 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > max_size) {
        return false;
    }
    std::string data(static_cast<std::size_t>(size.QuadPart), '\0');
    // bytes appended meanwhile are not read: the cap holds
    if (!ReadAll(h.get(), data))
        return false;
    out = std::move(data);
    return true;
}

// `mode` has no counterpart here: a new file gets the folder's inherited permissions. A
// rewritten file keeps its attributes, read-only included.
bool WriteFileAtomic(const std::string& path, const std::string& data, unsigned /*mode*/) {
    const std::wstring target = KVWide::FromUtf8(path);
    if (target.empty())
        return false;
    const DWORD old_attributes = GetFileAttributesW(target.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so it must be excluded before single bits are
    // tested; otherwise a new file would look like a directory.
    if (old_attributes != INVALID_FILE_ATTRIBUTES &&
        (old_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    const std::string stem = KVTempFileName::Stem(path);
    std::wstring tmp;
    HANDLE raw = INVALID_HANDLE_VALUE;
    for (int attempt = 0; raw == INVALID_HANDLE_VALUE && attempt < 16; ++attempt) {
        tmp = KVWide::FromUtf8(stem + KVTempFileName::RandomSuffix());
        // CREATE_NEW fails on an existing name, which leads to another suffix. Share mode 0 keeps
        // other processes from opening the temporary while it is being filled.
        raw = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
        if (raw == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    Handle h(raw);
    if (!h.valid())
        return false;
    bool ok = WriteAll(h.get(), data) && FlushFileBuffers(h.get()) != FALSE;
    // close stands first so that it runs even after a failed write. The temporary was opened
    // without sharing, so it could be neither moved nor deleted while this handle is open.
    ok = h.close() && ok;
    // A read-only file cannot be replaced: lift the attribute for the move, then put the old
    // attributes on the new file.
    const bool was_read_only = old_attributes != INVALID_FILE_ATTRIBUTES &&
                               (old_attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (ok && was_read_only)
        ok = SetFileAttributesW(target.c_str(), old_attributes & ~FILE_ATTRIBUTE_READONLY) != FALSE;
    ok = ok && ReplaceWith(tmp, target);
    // After a successful move this marks the new file; after a failed one it matters only where
    // the read-only attribute may have been lifted.
    if (old_attributes != INVALID_FILE_ATTRIBUTES && (ok || was_read_only))
        SetFileAttributesW(target.c_str(), old_attributes);
    if (!ok) {
        DeleteFileW(tmp.c_str());
        return false;
    }
    return true;
}

int RemoveStaleTemporaries(const std::string& path) {
    if (path.empty())
        return 0;
    const auto slash = LastSeparator(path);
    const std::string dir = DirectoryOf(path);
    const std::string file_name = slash == std::string::npos ? path : path.substr(slash + 1);
    WIN32_FIND_DATAW found{};
    // The pattern only narrows the search; IsStale decides on each name found.
    HANDLE find =
        FindFirstFileW(KVWide::FromUtf8(dir + "/" + file_name + ".rrz-tmp-*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    int removed = 0;
    // FindFirstFileW has already delivered one entry, so the test comes last. A continue jumps to
    // that test and still advances the search.
    do {
        const std::string name = KVWide::ToUtf8(found.cFileName);
        if (!KVTempFileName::IsStale(name, file_name))
            continue;
        if (DeleteFileW(KVWide::FromUtf8(dir + "/" + name).c_str()) != FALSE)
            ++removed;
    } while (FindNextFileW(find, &found) != FALSE);
    FindClose(find);
    return removed;
}

int64_t GetFileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(KVWide::FromUtf8(path).c_str(), GetFileExInfoStandard, &data) ==
        FALSE) {
        return -1;
    }
    // The high half is widened before the shift, which would otherwise exceed its 32 bits: high 1
    // and low 5 give 4294967301.
    return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                data.nFileSizeLow);
}

bool IsReadOnly(const std::string& path) {
    const DWORD a = GetFileAttributesW(KVWide::FromUtf8(path).c_str());
    // A missing file is reported as not read-only.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0;
}

bool SetReadOnly(const std::string& path, bool read_only) {
    const std::wstring wide = KVWide::FromUtf8(path);
    const DWORD a = GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD want = read_only ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~FILE_ATTRIBUTE_READONLY);
    // If read-only was the sole attribute, nothing is left; FILE_ATTRIBUTE_NORMAL is the value
    // that stands for no other attributes.
    return SetFileAttributesW(wide.c_str(), want == 0 ? FILE_ATTRIBUTE_NORMAL : want) != FALSE;
}

}  // namespace TQ::KVFileSystemUtils
