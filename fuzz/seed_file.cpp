// The "seeds.pb" reader on arbitrary file contents; what it accepts must survive a write and a
// second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "SeedFile.h"

namespace pb = ORBIVEX_NAMESPACE;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = TQ::fuzz::WriteScratchFile("seeds.pb", data, size);
    pb::KVSeeds seeds;
    if (!TQ::ReadSeedFile(path, seeds))
        return 0;
    const std::string copy = TQ::fuzz::ScratchDir() + "/copy.pb";
    pb::KVSeeds again;
    if (!TQ::WriteSeedFile(copy, seeds) || !TQ::ReadSeedFile(copy, again) ||
        again.SerializeAsString() != seeds.SerializeAsString()) {
        std::fprintf(stderr, "seed_file: a list read from a file does not survive a rewrite\n");
        std::abort();
    }
    return 0;
}
