/*
 * Builds the two parts of a temporary's name and, in IsStale, reads the pid back out of one. Stem
 * and IsStale must agree on the tag and on the dash after the pid, or leftovers would no longer be
 * recognised.
 */
#include "KVTempFileName.h"

#include <cstdint>
#include <cstdlib>
#include <random>

#include "KVProcess.h"

namespace TQ::KVTempFileName {

namespace {
constexpr char kTempTag[] = ".rrz-tmp-";
}  // namespace

std::string Stem(const std::string& file) {
    return file + kTempTag + std::to_string(KVProcess::CurrentId()) + "-";
}

std::string RandomSuffix() {
    // One generator per thread, so concurrent callers need no lock.
    thread_local std::mt19937_64 gen{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out(8, '0');
    for (char& c : out)
        c = digits[gen() % (sizeof digits - 1)];
    return out;
}

bool IsStale(const std::string& name, const std::string& file_name) {
    const std::string prefix = file_name + kTempTag;
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(name.c_str() + prefix.size(), &end, 10);
    // strtoul gives 0 when no number follows the tag, and the dash must come right after the
    // digits: for file x, "x.rrz-tmp-12-ab" yields pid 12, but "x.rrz-tmp-12" is refused.
    if (pid == 0 || pid > UINT32_MAX || end == nullptr || *end != '-')
        return false;
    // a living writer (another daemon beside the same file) keeps its temporary
    return pid == KVProcess::CurrentId() || !KVProcess::IsAlive(static_cast<uint32_t>(pid));
}

}  // namespace TQ::KVTempFileName
