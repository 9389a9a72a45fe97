// The decoders of the stored "Time" and "SubChannel" values, and the identifier built from the
// install time, on arbitrary stored values.
//
// Input: a byte L, then L bytes of "Time", then the "SubChannel" text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "KVCommonParams.h"
#include "KVRegFile.h"

namespace {

constexpr char kProduct[] = "FuzzProduct";

class FixedFacts : public TQ::KVMachineFacts {
public:
    std::string MacAddress() override { return "00-11-22-33-44-55"; }
    std::string SystemInstallTime() override { return "20240102030405"; }
    std::string DiskId() override { return "disk"; }
    std::int16_t OsVersion() override { return 100; }
    std::int8_t OsBit() override { return 64; }
    bool IsNetBar() override { return false; }
};

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "common_params: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool configured = [] {
        ::setenv("XDG_CONFIG_HOME", TQ::fuzz::ScratchDir().c_str(), 1);
        return true;
    }();
    (void)configured;
    if (size == 0)
        return 0;
    const std::size_t time_size = std::min<std::size_t>(data[0], size - 1);
    const std::string time(reinterpret_cast<const char*>(data + 1), time_size);
    const std::string sub_channel(reinterpret_cast<const char*>(data + 1 + time_size),
                                  size - 1 - time_size);

    TQ::KVRegFile key;
    Check(key.OpenKey(TQ::KVRegRoot::kCurrentUser, std::string("Software\\") + kProduct,
                      TQ::KVRegAccess::kReadWrite, true),
          "the key cannot be created");
    // An empty identifier is made anew from the install time.
    Check(key.SetValue("UUID", "") && key.SetValue("Time", time) &&
              key.SetValue("SubChannel", sub_channel),
          "the values cannot be written");

    TQ::KVCommonParams params(kProduct, std::make_unique<FixedFacts>());
    const std::string install_time = params.ReadInstallTime();
    Check(!install_time.empty(), "no install time text");
    const std::string channel = params.ReadSubChannel();
    Check(channel.find('\0') == std::string::npos, "the sub-channel runs past its terminator");
    params.GetOrCreateUuid();
    return 0;
}
