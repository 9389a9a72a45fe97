// The control channel's framing, spoken byte by byte to the running daemon over TCP.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KVControlClient.h"
#include "ipc_daemon_fixture.h"
#include "ipc_test_frames.h"
#include "kvdlservice.pb.h"

namespace {

namespace pb = ORBIVEX_NAMESPACE;
using ipc_test::Frame;
using ipc_test::GetLe32;
using ipc_test::SerialString;

// A plain TCP connection with explicit control over what is written when.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawConnection() { ::close(fd_); }
    bool connected() const { return connected_; }

    bool Send(const std::string& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Sends the pieces as separate segments.
    bool SendInPieces(const std::string& bytes, std::initializer_list<std::size_t> cuts) {
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            if (!Send(bytes.substr(from, cut - from)))
                return false;
            from = cut;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return Send(bytes.substr(from));
    }

    // Exactly n bytes, or fewer when the peer closes or nothing comes for a while.
    std::string Read(std::size_t n, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        std::string out;
        char buf[8192];
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
                break;
            const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) {
                closed_ = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(got));
        }
        return out;
    }

    // True when the daemon closes the connection without sending anything.
    bool ClosedWithoutData() {
        const std::string got = Read(1);
        return got.empty() && closed_;
    }

    struct Reply {
        std::string header;
        std::string body;
    };
    // One reply: the 528-byte header and the body it announces.
    Reply ReadReply() {
        Reply r;
        r.header = Read(528);
        if (r.header.size() == 528)
            r.body = Read(GetLe32(r.header, 8));
        return r;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

std::string NoneCommand() {
    pb::KVCommand cmd;
    cmd.set_type(pb::NONE);
    return SerialString(cmd.SerializeAsString());
}

// A NONE command that wants a reply.
Frame NoneFrame(std::uint32_t tag) {
    Frame f;
    f.tag = tag;
    f.body = NoneCommand();
    return f;
}

class IpcSocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(daemon.port(), 0) << "daemon did not publish a port"; }

    // A reply to a NONE command: an empty result in the serial layout.
    void ExpectNoneReply(RawConnection& c, std::uint32_t tag) {
        const auto r = c.ReadReply();
        ASSERT_EQ(r.header.size(), 528u);
        EXPECT_EQ(GetLe32(r.header, 0), 528u);
        EXPECT_EQ(GetLe32(r.header, 4), 2u);
        EXPECT_EQ(GetLe32(r.header, 12), tag);
        EXPECT_EQ(r.body, std::string(4, '\0'));
    }

    // One NONE request and its reply.
    void ExpectServed(RawConnection& c, std::uint32_t tag) {
        ASSERT_TRUE(c.Send(NoneFrame(tag).Bytes()));
        ExpectNoneReply(c, tag);
    }

    ipc_test::Daemon daemon;
};

TEST_F(IpcSocketTest, HeaderAndBodyInOneSegment) {
    RawConnection c(daemon.port());
    ExpectServed(c, 11);
}

TEST_F(IpcSocketTest, HeaderSplitOverSegments) {
    RawConnection c(daemon.port());
    Frame f = NoneFrame(12);
    // The length field itself is split, then the rest of the header and the body.
    ASSERT_TRUE(c.SendInPieces(f.Bytes(), {2, 4, 20, 40}));
    ExpectNoneReply(c, 12);
}

TEST_F(IpcSocketTest, NoReplyRequestsThenMoreRequestsOnOneConnection) {
    RawConnection c(daemon.port());
    Frame quiet = NoneFrame(0);
    quiet.flags = 0;
    // Two no-reply requests in one segment, then a request that wants a reply.
    ASSERT_TRUE(c.Send(quiet.Bytes() + quiet.Bytes()));
    ExpectServed(c, 1);
    ASSERT_TRUE(c.Send(quiet.Bytes()));
    ExpectServed(c, 2);
}

TEST_F(IpcSocketTest, ManyPipelinedRequestsCrossingReadBoundaries) {
    RawConnection c(daemon.port());
    // 89-byte requests: the first 4096-byte read ends two bytes into a length field, later ones
    // at other places inside headers.
    Frame quiet = NoneFrame(0);
    quiet.flags = 0;
    quiet.header_size = 83;
    ASSERT_EQ(quiet.Bytes().size(), 89u);
    std::string burst;
    for (int i = 0; i < 300; ++i)
        burst += quiet.Bytes();
    ASSERT_TRUE(c.Send(burst + NoneFrame(99).Bytes()));
    ExpectNoneReply(c, 99);
}

TEST_F(IpcSocketTest, RequestsSentWithoutWaitingAreAnsweredInOrder) {
    RawConnection c(daemon.port());
    std::string bytes;
    for (std::uint32_t tag = 1; tag <= 3; ++tag) {
        bytes += NoneFrame(tag).Bytes();
    }
    ASSERT_TRUE(c.Send(bytes));
    for (std::uint32_t tag = 1; tag <= 3; ++tag)
        ExpectNoneReply(c, tag);
}

TEST_F(IpcSocketTest, LowerCaseMethodReachesTheCommandHandler) {
    RawConnection c(daemon.port());
    Frame f = NoneFrame(3);
    f.method = "execcommand";
    ASSERT_TRUE(c.Send(f.Bytes()));
    ExpectNoneReply(c, 3);
}

TEST_F(IpcSocketTest, UnknownMethodGetsAnEmptyReply) {
    RawConnection c(daemon.port());
    Frame f = NoneFrame(4);
    f.method = "ExecNothing";
    ASSERT_TRUE(c.Send(f.Bytes()));
    const auto r = c.ReadReply();
    ASSERT_EQ(r.header.size(), 528u);
    EXPECT_EQ(GetLe32(r.header, 4), 2u);
    EXPECT_EQ(GetLe32(r.header, 8), 0u);
    EXPECT_EQ(GetLe32(r.header, 12), 4u);
    // Nothing follows the header.
    EXPECT_EQ(c.Read(1, std::chrono::milliseconds(300)), "");
}

TEST_F(IpcSocketTest, ExactReplyHeaderForShortRequestHeader) {
    RawConnection c(daemon.port());
    pb::KVTaskCommand cmd;
    cmd.set_type(pb::QUERY_STATUS);
    cmd.set_session("not-a-token");
    cmd.set_task_key(std::string(40, 'a'));
    Frame f;
    f.method = "ExecTaskCommand";
    f.tag = 7;
    f.header_size = 48;
    f.body = SerialString(cmd.SerializeAsString());
    ASSERT_TRUE(c.Send(f.Bytes()));
    const auto r = c.ReadReply();
    ASSERT_EQ(r.header.size(), 528u);
    EXPECT_EQ(GetLe32(r.header, 0), 528u);
    EXPECT_EQ(GetLe32(r.header, 4), 2u);
    EXPECT_EQ(GetLe32(r.header, 8), r.body.size());
    EXPECT_EQ(GetLe32(r.header, 12), 7u);
    std::string name;
    for (char ch : std::string("ExecTaskCommand"))
        name += std::string{ch, '\0'};
    name += std::string(2, '\0');
    EXPECT_EQ(r.header.substr(16, name.size()), name);
    EXPECT_EQ(r.header.substr(16 + name.size()), std::string(528 - 16 - name.size(), '\0'));
    // The body is one serial string holding the whole result.
    ASSERT_GE(r.body.size(), 4u);
    EXPECT_EQ(GetLe32(r.body, 0), r.body.size() - 4);
}

TEST_F(IpcSocketTest, LongRequestHeaderIsAccepted) {
    RawConnection c(daemon.port());
    Frame f = NoneFrame(600);
    f.header_size = 600;
    ASSERT_TRUE(c.Send(f.Bytes()));
    ExpectNoneReply(c, 600);
}

// 16 bytes hold the four fixed fields: the least a header can be. One byte less closes the
// connection; exactly 16 is served (no method name: an empty reply).
TEST_F(IpcSocketTest, SixteenByteHeaderIsServedFifteenIsClosed) {
    {
        RawConnection c(daemon.port());
        Frame f = NoneFrame(15);
        f.header_size = 15;
        ASSERT_TRUE(c.Send(f.Bytes()));
        EXPECT_TRUE(c.ClosedWithoutData());
    }
    RawConnection c(daemon.port());
    Frame f = NoneFrame(16);
    f.header_size = 16;
    ASSERT_TRUE(c.Send(f.Bytes()));
    const auto r = c.ReadReply();
    ASSERT_EQ(r.header.size(), 528u) << "a 16-byte header was not answered";
    EXPECT_EQ(GetLe32(r.header, 4), 2u);
    EXPECT_EQ(GetLe32(r.header, 8), 0u);
    EXPECT_EQ(GetLe32(r.header, 12), 16u);
    // and the connection goes on
    ExpectServed(c, 17);
}

TEST_F(IpcSocketTest, BadRequestsCloseTheConnectionWithoutReply) {
    pb::KVCommand no_type;
    no_type.set_session("x");
    struct Case {
        const char* what;
        Frame frame;
    } cases[] = {
        {"empty body", Frame{}},
        {"length prefix beyond the body", Frame{}},
        {"request that does not parse", Frame{}},
    };
    cases[1].frame.body = std::string("\x10\0\0\0abc", 7);
    cases[2].frame.body = SerialString(no_type.SerializePartialAsString());
    for (const Case& k : cases) {
        RawConnection c(daemon.port());
        ASSERT_TRUE(c.Send(k.frame.Bytes())) << k.what;
        EXPECT_TRUE(c.ClosedWithoutData()) << k.what;
    }
    // The daemon itself goes on serving.
    RawConnection c(daemon.port());
    ExpectServed(c, 5);
}

TEST_F(IpcSocketTest, OversizeBodyClosesWithoutTheDaemonGrowing) {
    {
        // Warm-up, so that per-thread allocator set-up is not counted.
        RawConnection c(daemon.port());
        ExpectServed(c, 0);
    }
    // Address space, not resident pages: an untouched allocation shows only there.
    const long before = daemon.MemoryKiB("VmSize:");
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<RawConnection>> open;
    for (int i = 0; i < 8; ++i) {
        auto c = std::make_unique<RawConnection>(daemon.port());
        Frame f;
        f.body_size = (16u << 20) + 1 + i * (64u << 20);
        f.body = std::string(64 * 1024, 'z');
        c->Send(f.Bytes());  // may fail part-way once the daemon has closed
        EXPECT_TRUE(c->ClosedWithoutData()) << i;
        open.push_back(std::move(c));
    }
    const long after = daemon.MemoryKiB("VmSize:");
    ASSERT_GT(after, 0) << "daemon died";
    EXPECT_LT(after - before, 64 * 1024) << "address space grew from " << before << " to " << after;
}

TEST_F(IpcSocketTest, ClientsThatLeaveEarlyDoNotDisturbOthers) {
    RawConnection steady(daemon.port());
    ExpectServed(steady, 1);
    {
        // Gone in the middle of a header.
        RawConnection c(daemon.port());
        ASSERT_TRUE(c.Send(NoneFrame(2).Bytes().substr(0, 10)));
    }
    {
        // Gone in the middle of a body.
        RawConnection c(daemon.port());
        Frame f = NoneFrame(3);
        f.body_size = 1000;
        ASSERT_TRUE(c.Send(f.Bytes()));
    }
    {
        // Gone before reading the replies to a burst.
        RawConnection c(daemon.port());
        std::string burst;
        for (std::uint32_t tag = 0; tag < 200; ++tag)
            burst += NoneFrame(tag).Bytes();
        ASSERT_TRUE(c.Send(burst));
    }
    ExpectServed(steady, 4);
    ASSERT_TRUE(TQ::testing::WaitUntil(
        [&] {
            RawConnection probe(daemon.port());
            return probe.connected();
        },
        std::chrono::seconds(5)));
    ExpectServed(steady, 5);
    EXPECT_TRUE(daemon.process().Running());
}

TEST_F(IpcSocketTest, LargeReplyArrivesWhole) {
    // An ADD_TASK result echoes the task, so many web seeds make a long reply even though the
    // torrent cannot be loaded.
    TQ::KVControlClient client;
    std::string error;
    ASSERT_TRUE(client.Connect(daemon.port(), error)) << error;
    pb::KVCommandResult connected;
    ASSERT_TRUE(client.OpenSession("ipc-test", "tag", connected, error)) << error;
    ASSERT_EQ(connected.code(), pb::OK);
    pb::KVCommand add;
    add.set_type(pb::ADD_TASK);
    add.set_session(client.Session());
    auto* task = add.mutable_task();
    task->set_torrent_path(daemon.dir() / "missing.torrent");
    task->set_save_path(daemon.dir() / "save");
    for (int i = 0; i < 200; ++i)
        task->add_web_seeds("http://127.0.0.1:9/seed/" + std::to_string(i) + std::string(40, 'w'));

    RawConnection c(daemon.port());
    Frame f;
    f.tag = 10000;
    f.body = SerialString(add.SerializeAsString());
    ASSERT_TRUE(c.Send(f.Bytes()));
    const auto r = c.ReadReply();
    ASSERT_EQ(r.header.size(), 528u);
    ASSERT_GT(GetLe32(r.header, 8), 10000u);
    ASSERT_EQ(r.body.size(), GetLe32(r.header, 8));
    pb::KVCommandResult result;
    ASSERT_TRUE(result.ParseFromString(r.body.substr(4)));
    EXPECT_EQ(result.code(), pb::BAD_TORRENT);
    ASSERT_EQ(result.task().web_seeds_size(), 200);
    EXPECT_EQ(result.task().web_seeds(199), add.task().web_seeds(199));
}

}  // namespace
