// UTF-8 inside the program, UTF-16 at every Win32 call.
#pragma once

#include <string>

namespace TQ::KVWide {

// Invalid input becomes U+FFFD.
std::wstring FromUtf8(const std::string& s);
std::string ToUtf8(const std::wstring& s);
std::string ToUtf8(const wchar_t* s);

// An errno value for a Win32 error code (ENOENT, EEXIST, EACCES; EIO for the rest).
int ErrnoFromWin32(unsigned long error);

}  // namespace TQ::KVWide
