/*
 * Gives a process one private directory and forces paths taken from inputs into it. ScratchDir()
 * creates the directory on its first call, and WriteScratchFile() and Confine() both go through
 * it, so either of them may be what creates it. Confine() leaves the cleaning of the path to
 * RelativeInside(), which works on the text alone and does not touch the disk.
 * RequireLoopbackOnly() stands apart and uses none of this state.
 */
#include "FuzzSupport.h"

#include <ifaddrs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace TQ::fuzz {
namespace {

class Scratch {
public:
    Scratch() {
        const char* base = std::getenv("RERERIDAZE_FUZZ_SCRATCH");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/rrz-fuzz.XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs a writable,
        // null-terminated copy.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr)
            throw std::runtime_error("cannot create the scratch directory " + templ);
        path_ = buf.data();
    }
    ~Scratch() {
        // The error_code overload reports a failed removal in ec; an exception leaving a
        // destructor would end the process.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

const std::string& ScratchDir() {
    // Destroyed at normal exit only, so a run ended by abort() leaves its directory behind.
    static const Scratch scratch;
    return scratch.path();
}

std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = ScratchDir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::string RelativeInside(const std::string& path) {
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        // Dropped, not resolved: "a/../b" becomes "a/b", and "/../x//y/" becomes "x/y".
        if (!part.empty() && part != "." && part != "..") {
            if (!out.empty())
                out += '/';
            out += part;
        }
        start = end + 1;
    }
    return out;
}

std::string Confine(const std::string& path) {
    const std::string inside = RelativeInside(path);
    // Inputs such as "", "/" or "../.." leave no component and map to the scratch directory
    // itself.
    return inside.empty() ? ScratchDir() : ScratchDir() + "/" + inside;
}

void RequireLoopbackOnly() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        std::perror("getifaddrs");
        std::abort();
    }
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (std::strcmp(i->ifa_name, "lo") != 0) {
            std::fprintf(stderr,
                         "this target drives the engine and must run without a route out: "
                         "start it through scripts/fuzz.sh (interface %s is present)\n",
                         i->ifa_name);
            std::abort();
        }
    }
    ::freeifaddrs(list);
}

}  // namespace TQ::fuzz
