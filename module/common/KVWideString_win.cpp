/*
 * Converts strings between UTF-8 and UTF-16 with the Win32 calls and maps Win32 error codes to
 * errno values. Each conversion asks the system twice, first without a buffer to learn the length,
 * then to fill a string of that size. An empty result stands for empty input and for a failed
 * conversion alike.
 */
#include "KVWideString_win.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <cwchar>

namespace TQ::KVWide {

std::wstring FromUtf8(const std::string& s) {
    // The system call takes its length as an int and reports an error for length 0, so both cases
    // are settled before the cast.
    if (s.empty() || s.size() > static_cast<std::size_t>(INT_MAX))
        return {};
    // Passing the real length instead of -1 carries embedded NULs across and keeps a terminator
    // out of n.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string ToUtf8(const std::wstring& s) {
    if (s.empty() || s.size() > static_cast<std::size_t>(INT_MAX))
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::string ToUtf8(const wchar_t* s) {
    // A std::wstring can't be built from a null pointer, so null becomes an empty string here.
    return s == nullptr ? std::string() : ToUtf8(std::wstring(s));
}

int ErrnoFromWin32(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_NAME:
            return EINVAL;
        default:
            return EIO;
    }
}

}  // namespace TQ::KVWide
