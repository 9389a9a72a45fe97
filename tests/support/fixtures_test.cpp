// The fixtures the integration tests stand on: each real server starts on loopback and answers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>

#include <cerrno>
#include <fstream>

#include "ChildProcess.h"
#include "Net.h"
#include "RecordingTracker.h"
#include "Servers.h"
#include "TempDir.h"

namespace asio = boost::asio;

namespace {

// A plain HTTP/1.0 GET on loopback; returns the whole answer (headers and body).
std::string HttpGet(uint16_t port, const std::string& target,
                    const std::string& extra_headers = "") {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    std::string req = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
    asio::write(s, asio::buffer(req));
    std::string out;
    boost::system::error_code ec;
    // Reads until the server closes the connection, which is how an HTTP/1.0 answer ends. That end
    // of file arrives as an error, so the code goes into `ec` and is ignored; without it the call
    // would throw.
    asio::read(s, asio::dynamic_buffer(out), ec);
    return out;
}

// Gone, or a zombie nobody has reaped yet.
bool ProcessGone(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the pid exists. A refusal for lack of
    // permission means the process is still there, so only ESRCH counts as gone.
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    // The third blank-separated field is the state, as in "123 (sleep) Z", provided that the
    // program name has no blank. If the process vanishes before the file is opened, the field
    // stays empty and the answer is false; a polling caller gets it right on its next try.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    return field == "Z";
}

}  // namespace

// One connect attempt, no waiting.
bool Listening(uint16_t port) {
    return TQ::testing::WaitForListener("127.0.0.1", port, std::chrono::milliseconds(0));
}

// A test killed before its destructors run (a time-out, a signal) must not leave its programs
// running: they die with the process that started them, the tracker (which would switch to
// another user) too.
TEST(Fixtures, ChildrenDieWithTheProcessThatStartedThem) {
    // Plain data, because it crosses the pipe as raw bytes between two processes of the same
    // binary.
    struct Started {
        pid_t program;
        uint16_t tracker_port;
    };
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        ::close(fds[0]);
        // From here on the forked child owns both programs. It must not return into the test
        // runner, so it leaves only through _exit or by being killed, and neither runs the
        // destructors that would stop the programs.
        auto program = TQ::testing::ChildProcess::Start({"sleep", "600"});
        TQ::testing::OpenTracker tracker({});
        const Started started{program->pid(), tracker.port()};
        if (::write(fds[1], &started, sizeof started) != sizeof started)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(fds[1]);
    Started started{};
    // Waits until the starter has reported both programs, so it is not killed before they run.
    const ssize_t n = ::read(fds[0], &started, sizeof started);
    ::close(fds[0]);
    ::kill(starter, SIGKILL);
    ::waitpid(starter, nullptr, 0);
    // Checked after the starter has been killed and reaped, so a failure here does not leave it
    // paused.
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof started));
    EXPECT_TRUE(TQ::testing::WaitUntil([&] { return ProcessGone(started.program); },
                                       std::chrono::seconds(20)))
        << "the program outlived the process that started it";
    // The tracker is judged by its port, since its pid is not passed on.
    EXPECT_TRUE(TQ::testing::WaitUntil([&] { return !Listening(started.tracker_port); },
                                       std::chrono::seconds(20)))
        << "the tracker outlived the process that started it";
    // Reached with the program alive only if the expectation above failed; it would otherwise
    // sleep on for up to ten minutes.
    if (!ProcessGone(started.program))
        ::kill(started.program, SIGKILL);
}

TEST(Fixtures, NginxServesByteRanges) {
    TQ::testing::TempDir root;
    TQ::testing::WriteFile(root / "a.bin", "0123456789");
    TQ::testing::NginxServer nginx(root.path());
    // Both ends of a byte range are inclusive, so 2-5 asks for four bytes, "2345", which the check
    // below finds at the very end of the answer.
    std::string answer = HttpGet(nginx.port(), "/a.bin", "Range: bytes=2-5\r\n");
    EXPECT_NE(answer.find("206"), std::string::npos) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 4), "2345");
    // The log line may be written after the client has its answer, so it is polled for.
    ASSERT_TRUE(TQ::testing::WaitUntil([&] { return !nginx.AccessLog().empty(); },
                                       std::chrono::seconds(5)));
    EXPECT_NE(nginx.AccessLog().back().find("range=bytes=2-5"), std::string::npos);
}

TEST(Fixtures, RecordingTrackerRecordsAndAnswers) {
    TQ::testing::RecordingTracker tracker;
    tracker.SetResponse("d8:intervali60ee");
    std::string answer = HttpGet(tracker.port(), "/announce?info_hash=%01%02&port=1");
    EXPECT_NE(answer.find("d8:intervali60ee"), std::string::npos);
    ASSERT_EQ(tracker.Queries().size(), 1u);
    EXPECT_EQ(TQ::testing::UrlDecode(TQ::testing::QueryValue(tracker.Queries()[0], "info_hash")),
              std::string("\x01\x02"));
    EXPECT_EQ(TQ::testing::QueryValue(tracker.Queries()[0], "port"), "1");
    EXPECT_EQ(TQ::testing::QueryValue(tracker.Queries()[0], "missing"), "");
}

TEST(Fixtures, OpenTrackerAnswersWhitelistedAnnounce) {
    const std::string hash = "0102030405060708090a0b0c0d0e0f1011121314";
    TQ::testing::OpenTracker tracker({hash});
    std::string encoded;
    // Puts a percent sign before each pair of hex digits: "0102..." becomes "%01%02...", 20
    // escaped bytes for the 40 digits.
    for (std::size_t i = 0; i < hash.size(); i += 2)
        encoded += "%" + hash.substr(i, 2);
    // left=0 announces a peer with nothing more to fetch, which the tracker counts as complete.
    std::string answer = HttpGet(tracker.port(), "/announce?info_hash=" + encoded +
                                                     "&peer_id=ABCDEFGHIJKLMNOPQRST&port=6881"
                                                     "&uploaded=0&downloaded=0&left=0&compact=1");
    EXPECT_NE(answer.find("interval"), std::string::npos) << answer;
    // this announce is the only seed: the fixture's own probe is gone
    EXPECT_NE(answer.find("8:completei1e"), std::string::npos) << answer;
}
