// The per-user store's reader on an arbitrary key file; a value written next to what it holds
// reads back unchanged, and so does every value it held.
//
// Input: the key file's bytes; the value written is the input's tail after its last newline.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "KVRegFile.h"

namespace {

constexpr char kKey[] = "Software\\FuzzProduct";
const char* const kNames[] = {"UUID", "Time", "Disk", "SubChannel"};

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "registry_file: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool configured = [] {
        ::setenv("XDG_CONFIG_HOME", TQ::fuzz::ScratchDir().c_str(), 1);
        std::filesystem::create_directories(TQ::fuzz::ScratchDir() + "/FuzzProduct");
        return true;
    }();
    (void)configured;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TQ::fuzz::WriteScratchFile("FuzzProduct/registry", data, size);

    TQ::KVRegFile key;
    Check(key.OpenKey(TQ::KVRegRoot::kCurrentUser, kKey, TQ::KVRegAccess::kReadWrite, false),
          "an existing key does not open");
    std::map<std::string, std::string> held;
    for (const char* name : kNames) {
        std::string value;
        if (key.GetValue(name, value))
            held[name] = value;
    }
    const std::string fresh =
        bytes.substr(bytes.rfind('\n') == std::string::npos ? 0 : bytes.rfind('\n') + 1);
    Check(key.SetValue("Fresh", fresh), "a value cannot be written");
    std::string value;
    Check(key.GetValue("Fresh", value) && value == fresh, "a written value reads back changed");
    for (const auto& [name, before] : held) {
        Check(key.GetValue(name, value) && value == before, "a rewrite changed another value");
    }
    return 0;
}
