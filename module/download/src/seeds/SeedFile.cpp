#include "SeedFile.h"

#include "KVFileSystemUtils.h"

#include <sys/stat.h>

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
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0)
        ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
    return KVFileSystemUtils::WriteFileAtomic(path, bytes);
}

}  // namespace TQ
