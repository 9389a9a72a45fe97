// The runtime descriptor reader (front-ends and rereridaze-cli) on arbitrary file contents; what
// it accepts must survive the writer and a second read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "RuntimeInfo.h"

namespace {

// Aborting makes the fuzzer keep the input as a crash, and the text on stderr tells which
// expectation failed.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "runtime_descriptor: %s\n", what);
        std::abort();
    }
}

// The file field is left out because the two descriptors compared are read from different paths,
// so it differs even after a faithful round trip.
bool operator==(const TQ::RuntimeInfo& a, const TQ::RuntimeInfo& b) {
    return a.port == b.port && a.pid == b.pid && a.path == b.path && a.event == b.event &&
           a.exit_event == b.exit_event && a.keep_event == b.keep_event && a.ver == b.ver;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = TQ::fuzz::WriteScratchFile("runtime.xml", data, size);
    TQ::RuntimeInfo info;
    if (!TQ::ReadRuntimeDescriptor(path, info))
        return 0;
    Check(info.file == path, "the descriptor's own path is not kept");
    // The writer gets no separate path, so the target is set in the descriptor itself; the second
    // read then uses the same path.
    info.file = TQ::fuzz::ScratchDir() + "/copy.xml";
    Check(TQ::WriteRuntimeDescriptor(info), "a descriptor that was read cannot be written");
    TQ::RuntimeInfo again;
    Check(TQ::ReadRuntimeDescriptor(info.file, again), "a written descriptor does not read");
    Check(again == info, "a descriptor changed on the way back");
    return 0;
}
