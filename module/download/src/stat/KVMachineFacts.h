// What the common parameters ask of the machine, behind one seam so that the parameter logic can
// be exercised with chosen values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace TQ {

class KVMachineFacts {
public:
    virtual ~KVMachineFacts() = default;
    virtual std::string MacAddress() = 0;
    virtual std::string SystemInstallTime() = 0;
    virtual std::string DiskId() = 0;
    virtual std::int16_t OsVersion() = 0;
    virtual std::int8_t OsBit() = 0;
    virtual bool IsNetBar() = 0;

    // The detection classes of this machine.
    static std::unique_ptr<KVMachineFacts> Local();
};

}  // namespace TQ
