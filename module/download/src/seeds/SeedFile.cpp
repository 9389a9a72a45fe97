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

    mode_t mode = 0644;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        if ((mode & S_IWUSR) == 0) {
            mode |= S_IWUSR;
            ::chmod(path.c_str(), mode);
        }
    }

    return KVFileSystemUtils::WriteFileAtomic(path, bytes, mode);
}

}  // namespace TQ
