// A stable identifier of the machine's system disk.
#pragma once

#include <string>

namespace TQ {

class KVDiskID {
public:
    // The machine id (/etc/machine-id, else /var/lib/dbus/machine-id), trimmed; empty when
    // neither can be read.
    static std::string GetDiskID();
};

}  // namespace TQ
