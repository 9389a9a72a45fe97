/*
 * Gives the first line of the first machine-id file whose first line is not blank.
 */
#include "KVDiskID.h"

#include <fstream>

namespace TQ {

std::string KVDiskID::GetDiskID() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string line;
        if (!in || !std::getline(in, line))
            continue;
        const char* space = " \t\r\n";
        auto first = line.find_first_not_of(space);
        if (first == std::string::npos)
            continue;
        // For " ab\r" first is 1 and the last kept index 2, so two characters remain.
        return line.substr(first, line.find_last_not_of(space) - first + 1);
    }
    return {};
}

}  // namespace TQ
