// The control-channel client library, against the real daemon where a daemon is needed.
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
    // The inputs are the same as above, so only the removed variable can change the result: the
    // constant is looked up on each call, not kept from the first one.
    EXPECT_NE(TQ::SignConnect("a", "b", "c"), "95c28825a8cb25187ec7dee99e7dafc4");
    EXPECT_NE(TQ::MakeNonce(), TQ::MakeNonce());
    EXPECT_EQ(TQ::MakeNonce().size(), 32u);
}

TEST(ControlClientFrame, RequestLayout) {
    for (bool reply : {true, false}) {
        const std::string f =
            TQ::KVControlClient::EncodeRequest("ExecTaskCommand", 77, reply, "xyz");
        // 528 header bytes, a 4-byte length prefix and 3 payload bytes make 535.
        ASSERT_EQ(f.size(), 528u + 4 + 3);
        EXPECT_EQ(GetLe32(f, 0), 528u);
        EXPECT_EQ(GetLe32(f, 4), reply ? 1u : 0u);
        // The body size counts the prefix along with the payload, 4 + 3 = 7, and leaves the header
        // out.
        EXPECT_EQ(GetLe32(f, 8), 7u);
        EXPECT_EQ(GetLe32(f, 12), 77u);
        // The method name starts at offset 16 as UTF-16LE, two bytes for each ASCII character.
        EXPECT_EQ(f.substr(16, 4), std::string("E\0x\0", 4));
        // "ExecTaskCommand" has 15 characters and so fills 30 bytes; its two-byte terminator sits
        // at offset 46.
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
    // 0.5 is exact in binary, so the float survives widening to double and can be compared with
    // ==.
    EXPECT_EQ(j["progress"], 0.5);
    EXPECT_EQ(j["num_peers"], 4);
    EXPECT_EQ(j["svip_download_payload_rate"], 1234);
    EXPECT_EQ(j["error_text"], "bad");
    // With no terminator to stop at, the text must end at the field's own size instead of running
    // into the next field.
    EXPECT_EQ(j["current_tracker"].get<std::string>().size(), sizeof r.current_tracker);
    EXPECT_FALSE(j.contains("reserved_2504"));
    EXPECT_STREQ(TQ::TorrentStateName(r.state), "downloading");

    // The length has to match the record exactly: one byte short and one byte over are both
    // refused.
    EXPECT_FALSE(TQ::DecodeStatusRecord(bytes.substr(1), back));
    EXPECT_FALSE(TQ::DecodeStatusRecord(bytes + "x", back));
}

// Gives each test its own daemon and a connected client. The client is declared after the daemon,
// so it is destroyed first, while the daemon object still exists.
class ControlClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 means the daemon published no port in time; a fatal failure here keeps the test
        // body from running.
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
    // A leftover value shows that an empty result really overwrites the string.
    std::string reply = "stale";
    bool has_body = false;
    ASSERT_TRUE(client.Call("ExecCommand", none.SerializeAsString(), &reply, error, &has_body))
        << error;
    // An empty result still has a body, the 4-byte zero length. An unknown method is answered by a
    // bare header, and has_body is what tells the two apart.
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
    // The exchange itself succeeds, but the empty string is no valid KVCommandResult. Exec reports
    // that as a failure and leaves the connection open.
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
    // The failed call has already dropped the connection, so this one fails on the client's own
    // state.
    EXPECT_FALSE(client.Call("ExecCommand", "", &reply, error));
    EXPECT_EQ(error, "not connected");
}

TEST(ControlClientTransport, TimesOutOnSilentServer) {
    // Accepts (in the backlog) and never answers.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the kernel pick a free one; getsockname below reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes handshakes for a listening socket without accept(), so Connect succeeds
    // and only the wait for a reply can time out.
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
    // The port is left unset, so the file is readable but incomplete and must give a different
    // error from a missing file.
    ASSERT_TRUE(TQ::WriteRuntimeDescriptor(info));
    EXPECT_FALSE(client.ConnectRuntime(info.file, error));
    EXPECT_NE(error.find("no port"), std::string::npos) << error;
}

}  // namespace
