#include "SeedFile.h"

#include "KVFileSystemUtils.h"

namespace TQ {

bool ReadSeedFile(const std::string& path, ORBIVEX_NAMESPACE::KVSeeds& seeds) {
    std::string bytes;
    return KVFileSystemUtils::ReadWholeFile(path, bytes) && seeds.ParseFromString(bytes);
}

bool WriteSeedFile(const std::string& path, const ORBIVEX_NAMESPACE::KVSeeds& seeds) {
    std::string bytes;
    if (!seeds.SerializeToString(&bytes))
        return false;

    // a read-only file is made writable first; the rewrite then keeps its mode
    if (KVFileSystemUtils::IsReadOnly(path))
        KVFileSystemUtils::SetReadOnly(path, false);
    return KVFileSystemUtils::WriteFileAtomic(path, bytes);
}

}  // namespace TQ
