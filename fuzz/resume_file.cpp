// The resume-file reader on arbitrary file contents; what it accepts is written back with a
// "task_param" key, as the event handler writes it, and must read again the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KVResumeFile.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "resume_file: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = TQ::fuzz::WriteScratchFile("task.resume", data, size);
    lt::add_torrent_params params;
    if (!TQ::ReadResumeFile(path, params))
        return 0;
    const std::string task_param(reinterpret_cast<const char*>(data),
                                 std::min<std::size_t>(size, 64));
    const std::vector<char> encoded = TQ::EncodeResumeData(params, task_param);
    const std::string copy = TQ::fuzz::ScratchDir() + "/copy.resume";
    Check(TQ::WriteFileAtomically(copy, encoded), "cannot write the resume file back");
    lt::add_torrent_params again;
    Check(TQ::ReadResumeFile(copy, again), "a resume file written back does not read");
    Check(again.info_hashes == params.info_hashes, "the info-hash changed on the way back");
    Check(again.save_path == params.save_path, "the save path changed on the way back");
    return 0;
}
