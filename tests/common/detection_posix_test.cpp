/*
 * Checks that the disk ID is the first line of /etc/machine-id without trailing blanks, and skips
 * the test where that line cannot be read or is empty.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "KVDiskID.h"

namespace TQ {
namespace {

TEST(KVDiskID, IsTheTrimmedMachineId) {
    std::ifstream in("/etc/machine-id");
    std::string line;
    if (!in || !std::getline(in, line) || line.empty())
        GTEST_SKIP() << "no /etc/machine-id";
    std::string id = KVDiskID::GetDiskID();
    EXPECT_EQ(id, line.substr(0, line.find_last_not_of(" \t\r\n") + 1));
    EXPECT_EQ(id.find_first_of(" \t\r\n"), std::string::npos);
}

}  // namespace
}  // namespace TQ
