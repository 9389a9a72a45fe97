// The machine's network adapter address.
#pragma once

#include <string>

namespace TQ {

class KVNetworkAdapter {
public:
    // "XX-XX-XX-XX-XX-XX" (uppercase) of the first non-loopback interface with a non-zero
    // hardware address, in the kernel's interface order; empty when there is none.
    static std::string SelectMacAddress();
};

}  // namespace TQ
