// Machine facts with chosen values; counts how often the MAC address is asked for, which is once
// per build of the common parameters.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "KVMachineFacts.h"

namespace TQ::testing {

// Stays an aggregate so that a test can override one value by name, as in {.net_bar = true}, and
// keep the other defaults. Full-string tests spell these defaults out, so changing one here breaks
// them.
struct FakeFactValues {
    std::string mac = "0A-1B-2C-3D-4E-5F";
    std::string system_install_time = "20200102030405";
    std::string disk_id = "disk-0001";
    // Appears in the parameter string in decimal: 0x0601 is 6 * 256 + 1 = 1537.
    std::int16_t os_version = 0x0601;
    std::int8_t os_bit = 64;
    bool net_bar = false;
};

class FakeMachineFacts : public KVMachineFacts {
public:
    explicit FakeMachineFacts(FakeFactValues values, std::atomic<int>* builds = nullptr)
        : v_(std::move(values)), builds_(builds) {}
    std::string MacAddress() override {
        if (builds_ != nullptr)
            ++*builds_;
        return v_.mac;
    }
    std::string SystemInstallTime() override { return v_.system_install_time; }
    std::string DiskId() override { return v_.disk_id; }
    std::int16_t OsVersion() override { return v_.os_version; }
    std::int8_t OsBit() override { return v_.os_bit; }
    bool IsNetBar() override { return v_.net_bar; }

private:
    FakeFactValues v_;
    // Not owned and may be null, which turns counting off; otherwise the counter must outlive this
    // object.
    std::atomic<int>* builds_;
};

inline std::unique_ptr<KVMachineFacts> MakeFacts(FakeFactValues values = {},
                                                 std::atomic<int>* builds = nullptr) {
    return std::make_unique<FakeMachineFacts>(std::move(values), builds);
}

}  // namespace TQ::testing
