/*
 * Asks the dynamic linker which file holds an address, or reads the /proc/self/exe link for the
 * running executable.
 */
#include "KVSharedLibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace TQ::KVSharedLibrary {

std::string GetModuleFullName(const void* module) {
    if (module != nullptr) {
        Dl_info info{};
        if (dladdr(module, &info) != 0 && info.dli_fname != nullptr) {
            // The linker may report a relative path or a symbolic link, so the resolved form is
            // preferred.
            char resolved[PATH_MAX];
            if (realpath(info.dli_fname, resolved) != nullptr)
                return resolved;
            return info.dli_fname;
        }
        return std::string();
    }
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return std::string();
    // readlink adds no terminator, so the length is passed.
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace TQ::KVSharedLibrary
