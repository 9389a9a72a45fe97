// The common client parameters that prefix every statistics record, and the installation
// identity kept in the per-user store ("UUID", "Time", "Disk", "SubChannel" under
// Software\<product key>). Not thread-safe: the reporter calls it under its lock.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "KVMachineFacts.h"

namespace TQ {

// Orders UTF-8 keys as their UTF-16 code units would sort (code points from U+E000 to U+FFFF sort
// after the supplementary planes there).
struct KVUtf16Less {
    bool operator()(const std::string& a, const std::string& b) const;
};

class KVCommonParams {
public:
    using Params = std::map<std::string, std::string, KVUtf16Less>;

    static constexpr char kSoftVersion[] = "1.1.1.117";
    static constexpr char kNoInstallTime[] = "00000000000000";

    KVCommonParams(std::string product_key, std::unique_ptr<KVMachineFacts> facts);

    // The common parameters plus `ext` (equal keys take the ext value), as "k=v&k=v" in key
    // order, unescaped. Reads every source again.
    std::string Build(const Params& ext);

    // The installation identifier; creates "UUID" (and "Time" when it is missing or malformed)
    // on first use. Empty when the install time cannot be converted.
    std::string GetOrCreateUuid();
    // Local "YYYYMMDDhhmmss" of the stored "Time", or kNoInstallTime.
    std::string ReadInstallTime() const;
    // The decrypted "SubChannel" value; empty when absent or undecodable.
    std::string ReadSubChannel() const;

    static bool IsCommonKey(const std::string& key);
    const std::string& product_key() const { return product_key_; }

private:
    std::string KeyPath() const { return "Software\\" + product_key_; }
    std::string ReadDiskFallback() const;

    std::string product_key_;
    std::unique_ptr<KVMachineFacts> facts_;
};

}  // namespace TQ
