/*
 * Finds the module that holds an address, or the executable when the handle stays null, and
 * returns its path in UTF-8.
 */
#include <windows.h>

#include <algorithm>
#include <vector>

#include "KVSharedLibrary.h"
#include "KVWideString_win.h"

namespace TQ::KVSharedLibrary {

std::string GetModuleFullName(const void* module) {
    HMODULE handle = nullptr;
    // The second flag leaves the module's reference count alone, so there is no handle to free.
    if (module != nullptr && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                static_cast<LPCWSTR>(module), &handle) == FALSE) {
        return std::string();
    }
    // Long paths: grow until the name fits.
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(handle, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return std::string();
        // A truncated name returns n equal to the buffer size, so only a smaller n is complete.
        // Otherwise the buffer doubles, from 260 to 520 and on.
        if (n < buf.size()) {
            // the program joins paths with '/', which every wide call accepts
            std::string path = KVWide::ToUtf8(std::wstring(buf.data(), n));
            std::replace(path.begin(), path.end(), '\\', '/');
            return path;
        }
        if (buf.size() >= 32768)
            return std::string();
        buf.resize(buf.size() * 2);
    }
}

}  // namespace TQ::KVSharedLibrary
