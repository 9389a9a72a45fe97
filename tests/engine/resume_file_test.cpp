// Reading a task's resume file: whatever the client's path names, the read is bounded.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include "KVResumeFile.h"
#include "Net.h"
#include "TempDir.h"

namespace TQ {
namespace {

using testing::TempDir;

enum class Read { kNone, kData, kDied };

std::ostream& operator<<(std::ostream& out, Read r) {
    return out << (r == Read::kNone ? "no data" : r == Read::kData ? "data" : "died or hung");
}

// ReadResumeFile in a child process with 2 GiB of address space, so an unbounded read fails
// there and not in the test; a read that throws or hangs counts as died.
Read ReadInChild(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlim_t bytes = rlim_t{2} << 30;
        rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_AS, &limit);
        // nothing may unwind into the test framework's copy in this process
        int code = 2;
        try {
            lt::add_torrent_params params;
            code = ReadResumeFile(path, params) ? 1 : 0;
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    const bool ended = testing::WaitUntil(
        [&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(30));
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return Read::kDied;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return Read::kDied;
    return WEXITSTATUS(status) == 1 ? Read::kData : Read::kNone;
}

TEST(ResumeFile, OnlyRegularFilesWithinTheEngineLimitAreRead) {
    TempDir dir;
    lt::add_torrent_params params;
    params.save_path = "/tmp/x";
    const std::string valid = dir / "valid.resume";
    ASSERT_TRUE(WriteFileAtomically(valid, EncodeResumeData(params, "param bytes")));
    // well-formed resume data, but past the engine's own load limit
    const std::string large = dir / "large.resume";
    const auto cap = static_cast<std::size_t>(lt::load_torrent_limits{}.max_buffer_size);
    ASSERT_TRUE(WriteFileAtomically(large, EncodeResumeData(params, std::string(cap, 'p'))));
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* what;
        std::string path;
        Read expected;
    };
    const Case cases[] = {
        {"resume data", valid, Read::kData},
        {"an endless device", "/dev/zero", Read::kNone},
        {"a pipe nobody writes", fifo, Read::kNone},
        {"a directory", dir.path(), Read::kNone},
        {"larger than the limit", large, Read::kNone},
        {"missing", dir / "missing", Read::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadInChild(c.path), c.expected);
    }
}

}  // namespace
}  // namespace TQ
