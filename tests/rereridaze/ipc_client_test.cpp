// The control-channel client library and rereridaze-cli's handling of bad input, against the
// real daemon where a daemon is needed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "KVConnectSignature.h"
#include "KVControlClient.h"
#include "KVStatusFields.h"
#include "ipc_daemon_fixture.h"
#include "ipc_test_frames.h"

namespace {

namespace pb = ORBIVEX_NAMESPACE;
using ipc_test::GetLe32;

TEST(ConnectSignature, IsLowercaseMd5OverIdConstantTagNonce) {
    ::setenv("RERERIDAZE_SIGNING_CONSTANT", "{00000000-0000-0000-0000-000000000000}", 1);
    // md5("a{00000000-0000-0000-0000-000000000000}bc")
    EXPECT_EQ(TQ::SignConnect("a", "b", "c"), "95c28825a8cb25187ec7dee99e7dafc4");
    ::unsetenv("RERERIDAZE_SIGNING_CONSTANT");
    EXPECT_NE(TQ::SignConnect("a", "b", "c"), "95c28825a8cb25187ec7dee99e7dafc4");
    EXPECT_NE(TQ::MakeNonce(), TQ::MakeNonce());
    EXPECT_EQ(TQ::MakeNonce().size(), 32u);
}

TEST(ControlClientFrame, RequestLayout) {
    for (bool reply : {true, false}) {
        const std::string f =
            TQ::KVControlClient::EncodeRequest("ExecTaskCommand", 77, reply, "xyz");
        ASSERT_EQ(f.size(), 528u + 4 + 3);
        EXPECT_EQ(GetLe32(f, 0), 528u);
        EXPECT_EQ(GetLe32(f, 4), reply ? 1u : 0u);
        EXPECT_EQ(GetLe32(f, 8), 7u);
        EXPECT_EQ(GetLe32(f, 12), 77u);
        EXPECT_EQ(f.substr(16, 4), std::string("E\0x\0", 4));
        EXPECT_EQ(f.substr(16 + 30, 2), std::string(2, '\0'));
        EXPECT_EQ(GetLe32(f, 528), 3u);
        EXPECT_EQ(f.substr(532), "xyz");
    }
}

TEST(StatusFields, DecodesRecordAndStopsTextAtTerminator) {
    TQ::TaskStatusRecord r{};
    r.state = 3;
    r.progress = 0.5f;
    r.num_peers = 4;
    r.svip_download_payload_rate = 1234;
    std::memset(r.current_tracker, 'x', sizeof r.current_tracker);  // no terminator
    std::strcpy(r.error_text, "bad");
    std::string bytes(reinterpret_cast<const char*>(&r), sizeof r);

    TQ::TaskStatusRecord back{};
    ASSERT_TRUE(TQ::DecodeStatusRecord(bytes, back));
    const auto j = TQ::StatusRecordToJson(back);
    EXPECT_EQ(j["state"], 3);
    EXPECT_EQ(j["progress"], 0.5);
    EXPECT_EQ(j["num_peers"], 4);
    EXPECT_EQ(j["svip_download_payload_rate"], 1234);
    EXPECT_EQ(j["error_text"], "bad");
    EXPECT_EQ(j["current_tracker"].get<std::string>().size(), sizeof r.current_tracker);
    EXPECT_FALSE(j.contains("reserved_2504"));
    EXPECT_STREQ(TQ::TorrentStateName(r.state), "downloading");

    EXPECT_FALSE(TQ::DecodeStatusRecord(bytes.substr(1), back));
    EXPECT_FALSE(TQ::DecodeStatusRecord(bytes + "x", back));
}

class ControlClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(daemon.port(), 0);
        ASSERT_TRUE(client.Connect(daemon.port(), error)) << error;
    }
    ipc_test::Daemon daemon;
    TQ::KVControlClient client{std::chrono::seconds(10)};
    std::string error;
};

TEST_F(ControlClientTest, RepliesWithAndWithoutBody) {
    pb::KVCommand none;
    none.set_type(pb::NONE);
    std::string reply = "stale";
    bool has_body = false;
    ASSERT_TRUE(client.Call("ExecCommand", none.SerializeAsString(), &reply, error, &has_body))
        << error;
    EXPECT_TRUE(has_body);
    EXPECT_EQ(reply, "");  // an empty result

    ASSERT_TRUE(client.Call("NoSuchMethod", "", &reply, error, &has_body)) << error;
    EXPECT_FALSE(has_body);

    // A no-reply request, then the connection still serves.
    ASSERT_TRUE(client.Call("ExecCommand", none.SerializeAsString(), nullptr, error));
    ASSERT_TRUE(client.Call("ExecCommand", none.SerializeAsString(), &reply, error)) << error;
}

TEST_F(ControlClientTest, EmptyResultIsNotAnAnswer) {
    pb::KVCommand none;
    none.set_type(pb::NONE);
    pb::KVCommandResult result;
    EXPECT_FALSE(client.Exec(none, result, error));
    EXPECT_EQ(error, "reply does not parse");
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(ControlClientTest, ClosedConnectionIsReportedNotHung) {
    std::string reply;
    // A request that does not parse: the daemon closes the connection.
    EXPECT_FALSE(client.Call("ExecCommand", "\xff\xff", &reply, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.Call("ExecCommand", "", &reply, error));
    EXPECT_EQ(error, "not connected");
}

TEST(ControlClientTransport, TimesOutOnSilentServer) {
    // Accepts (in the backlog) and never answers.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

    TQ::KVControlClient client(std::chrono::milliseconds(300));
    std::string error;
    ASSERT_TRUE(client.Connect(ntohs(addr.sin_port), error)) << error;
    std::string reply;
    EXPECT_FALSE(client.Call("ExecCommand", "", &reply, error));
    EXPECT_NE(error.find("receive failed"), std::string::npos) << error;
    ::close(fd);
}

TEST(ControlClientTransport, DescriptorProblems) {
    TQ::testing::TempDir dir("rrz-client");
    TQ::KVControlClient client;
    std::string error;
    EXPECT_FALSE(client.ConnectRuntime(dir / "missing.xml", error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;

    TQ::RuntimeInfo info;
    info.pid = 1;
    info.file = dir / "noport.xml";
    ASSERT_TRUE(TQ::WriteRuntimeDescriptor(info));
    EXPECT_FALSE(client.ConnectRuntime(info.file, error));
    EXPECT_NE(error.find("no port"), std::string::npos) << error;
}

// Runs rereridaze-cli and returns its exit code; its output goes to `out`.
int RunCli(const std::vector<std::string>& args, const TQ::testing::TempDir& dir,
           std::string& out) {
    std::vector<std::string> argv = {RERERIDAZE_BIN_DIR "/rereridaze-cli"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = dir / "cli.log";
    ::unlink(log.c_str());
    auto child = TQ::testing::ChildProcess::Start(argv, {}, log);
    int code = -1;
    if (!child->WaitExit(code, std::chrono::seconds(30)))
        return -1;
    out = TQ::testing::ReadFile(log);
    return code;
}

TEST(ControlCli, BadCommandLinesAreUsageErrors) {
    TQ::testing::TempDir dir("rrz-cli");
    const std::vector<std::vector<std::string>> cases = {
        {"status"},                                                      // no KEY
        {"status", "k"},                                                 // no daemon named
        {"status", "k", "--port", "70000"},                              // port out of range
        {"add", "a.torrent", "--port", "1"},                             // no --save
        {"add", "a.torrent", "--save"},                                  // option without value
        {"web-seeds", "frob", "k", "http://127.0.0.1/", "--port", "1"},  // bad action
        {"stop", "k", "--port", "1", "--purge"},                         // unknown option
        {"limit", "k", "--port", "1", "--timeout", "zero"},              // bad number
        {"limit", "k", "--port", "1", "--down", "-5"},                   // negative rate
        {"session", "--port", "1", "--vip", "1x"},                       // trailing junk
        {"web-seeds", "add", "k", "u", "--port", "1", "--kind", "5"},    // no such kind
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(RunCli(c, dir, out), 2) << c[0] << " " << out;
    }
}

TEST(ControlCli, UnreachableDaemonFailsWithJsonError) {
    TQ::testing::TempDir dir("rrz-cli");
    std::string out;
    // Port 1 on loopback has no listener.
    EXPECT_EQ(RunCli({"platform", "--port", "1", "--json"}, dir, out), 1);
    EXPECT_NE(out.find("\"error\""), std::string::npos) << out;
    EXPECT_NE(out.find("cannot connect to 127.0.0.1:1"), std::string::npos) << out;
}

}  // namespace
