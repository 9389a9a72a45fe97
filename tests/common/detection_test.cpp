/*
 * Checks the form of the detected system values rather than exact ones, since those depend on the
 * machine. Parsing of kernel release strings takes fixed inputs and is checked exactly.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "KVHardwareDetect.h"
#include "KVNetbarDetect.h"
#include "KVNetworkAdapter.h"
#include "KVSystemInfo.h"

namespace TQ {
namespace {

TEST(KVHardwareDetect, KernelReleaseEncoding) {
    // Major goes in the high byte and minor in the low one: 5.15 gives 0x050F. A missing minor, or
    // a part such as 300 that does not fit a byte, gives 0.
    const std::pair<const char*, int> cases[] = {
        {"6.1.0-18-amd64", 0x0601},
        {"5.15.0", 0x050F},
        {"4.19", 0x0413},
        {"6", 0},
        {"", 0},
        {"abc", 0},
        {"300.1", 0},
        {"6.300", 0},
    };
    for (const auto& [release, version] : cases) {
        EXPECT_EQ(KVHardwareDetect::ParseKernelRelease(release), version) << release;
    }
}

TEST(KVHardwareDetect, ReportsNothingBeforeDetection) {
    KVHardwareDetect hw;
    EXPECT_EQ(hw.GetOSVersion(), 0);
    EXPECT_EQ(hw.GetOSBit(), 0);
    hw.DetectOS();
    EXPECT_GT(hw.GetOSVersion(), 0);
    EXPECT_EQ(hw.GetOSBit(), static_cast<int>(sizeof(void*) * 8));
}

TEST(KVDetection, ValuesHaveTheirDocumentedForms) {
    std::string mac = KVNetworkAdapter::SelectMacAddress();
    // An empty address is accepted, so the test also passes where no adapter is found.
    if (!mac.empty()) {
        EXPECT_TRUE(std::regex_match(mac, std::regex("([0-9A-F]{2}-){5}[0-9A-F]{2}"))) << mac;
        EXPECT_NE(mac, "00-00-00-00-00-00");
    }
    std::string installed = KVSystemInfo::GetSystemInstallTime();
    // Fourteen digits, the first two being 19 or 20.
    EXPECT_TRUE(std::regex_match(installed, std::regex("(19|20)[0-9]{12}"))) << installed;
    EXPECT_FALSE(KVNetbarDetect::IsNetBar());
}

}  // namespace
}  // namespace TQ
