/*
 * Answers questions about the machine by forwarding them to the detection classes. Nothing is kept
 * here, so a repeated question goes to its detector again.
 */
#include "KVMachineFacts.h"

#include "KVDiskID.h"
#include "KVHardwareDetect.h"
#include "KVNetbarDetect.h"
#include "KVNetworkAdapter.h"
#include "KVSystemInfo.h"

namespace TQ {
namespace {

class LocalMachineFacts : public KVMachineFacts {
public:
    std::string MacAddress() override { return KVNetworkAdapter::SelectMacAddress(); }
    std::string SystemInstallTime() override { return KVSystemInfo::GetSystemInstallTime(); }
    std::string DiskId() override { return KVDiskID::GetDiskID(); }
    std::int16_t OsVersion() override {
        // Detection runs on a fresh local object before the getter is read, so OsVersion and OsBit
        // share no state.
        KVHardwareDetect hw;
        hw.DetectOS();
        return hw.GetOSVersion();
    }
    std::int8_t OsBit() override {
        KVHardwareDetect hw;
        hw.DetectOS();
        return hw.GetOSBit();
    }
    bool IsNetBar() override { return KVNetbarDetect::IsNetBar(); }
};

}  // namespace

// The caller owns the result; the reporter's default constructor hands it on to its
// KVCommonParams.
std::unique_ptr<KVMachineFacts> KVMachineFacts::Local() {
    return std::make_unique<LocalMachineFacts>();
}

}  // namespace TQ
