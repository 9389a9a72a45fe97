#include "KVIocpServer.h"

#include "Net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

namespace TQ {
namespace {

constexpr std::chrono::seconds kWait{10};

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Echoes every received segment back, reversing the bytes so a test can tell reply from echo
// of its own kernel buffers. Sends may complete partially: the rest is sent again.
class EchoServer : public KVIocpServer {
public:
    ~EchoServer() override { Stop(); }
    std::atomic<int> contexts_created{0};
    // What the last receive saw of its socket and thread.
    std::atomic<int> no_delay{-1};
    std::mutex m;
    std::string io_thread_name;

protected:
    struct Ctx : KVClientContext {
        std::size_t sent = 0;
        std::size_t total = 0;
    };
    std::unique_ptr<KVClientContext> CreateClientContext() override {
        ++contexts_created;
        return std::make_unique<Ctx>();
    }
    void OnRecvComplete(KVClientContext* ctx, std::size_t bytes) override {
        auto* c = static_cast<Ctx*>(ctx);
        int flag = 0;
        socklen_t len = sizeof flag;
        if (::getsockopt(c->NativeSocket(), IPPROTO_TCP, TCP_NODELAY, &flag, &len) == 0)
            no_delay = flag != 0 ? 1 : 0;
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard<std::mutex> lock(m);
            io_thread_name = name;
        }
        std::reverse(c->io_buffer, c->io_buffer + bytes);
        c->sent = 0;
        c->total = bytes;
        if (!PostSend(c, bytes))
            RemoveFromClientListAndFreeMemory(c);
    }
    void OnSendComplete(KVClientContext* ctx, std::size_t bytes) override {
        auto* c = static_cast<Ctx*>(ctx);
        c->sent += bytes;
        bool ok;
        if (c->sent < c->total) {
            std::memmove(c->io_buffer, c->io_buffer + bytes, c->total - c->sent);
            c->total -= c->sent;
            c->sent = 0;
            ok = PostSend(c, c->total);
        } else {
            ok = PostRecv(c);
        }
        if (!ok)
            RemoveFromClientListAndFreeMemory(c);
    }
};

// Throws from its receive handler on "boom", and from its send handler once the reply to
// "bang" has gone out: the exception must cost that connection only.
class ThrowingEchoServer : public EchoServer {
public:
    ~ThrowingEchoServer() override { Stop(); }

protected:
    struct BangCtx : Ctx {
        bool bang = false;
    };
    std::unique_ptr<KVClientContext> CreateClientContext() override {
        ++contexts_created;
        return std::make_unique<BangCtx>();
    }
    void OnRecvComplete(KVClientContext* ctx, std::size_t bytes) override {
        const std::string got(ctx->io_buffer, bytes);
        if (got == "boom")
            throw std::runtime_error("handler failed");
        static_cast<BangCtx*>(ctx)->bang = got == "bang";
        EchoServer::OnRecvComplete(ctx, bytes);
    }
    void OnSendComplete(KVClientContext* ctx, std::size_t bytes) override {
        if (static_cast<BangCtx*>(ctx)->bang)
            throw std::runtime_error("send handler failed");
        EchoServer::OnSendComplete(ctx, bytes);
    }
};

// Reads until the peer closes (true) or nothing has come for kWait (false).
bool ReadUntilClosed(tcp::socket& s, std::string& got) {
    for (;;) {
        pollfd p{s.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) != 1)
            return false;
        char buf[256];
        const ssize_t n = ::recv(s.native_handle(), buf, sizeof buf, 0);
        if (n <= 0)
            return true;  // end of stream, or reset
        got.append(buf, static_cast<std::size_t>(n));
    }
}

uint16_t BoundPort(tcp::acceptor& a) {
    return a.local_endpoint().port();
}

TEST(KVIocpServer, EchoesOverSeveralConnectionsAndCountsThem) {
    EchoServer server;
    ASSERT_TRUE(server.Init(2));
    server.SetListenIp("127.0.0.1");
    ASSERT_TRUE(server.Start(20000, 65535));
    ASSERT_NE(server.GetPort(), 0);

    asio::io_context io;
    tcp::socket a(io), b(io);
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), server.GetPort());
    a.connect(ep);
    b.connect(ep);
    ASSERT_TRUE(testing::WaitUntil([&] { return server.GetConnectionsCount() == 2; }, kWait));

    for (tcp::socket* s : {&a, &b}) {
        asio::write(*s, asio::buffer(std::string("abc")));
        char reply[3];
        asio::read(*s, asio::buffer(reply));
        EXPECT_EQ(std::string(reply, 3), "cba");
    }
    // Larger than the I/O buffer: arrives in several receives, each echoed.
    std::string big(3 * KVClientContext::kIoBufferSize, 'q');
    asio::write(a, asio::buffer(big));
    std::string back(big.size(), '\0');
    asio::read(a, asio::buffer(&back[0], back.size()));
    EXPECT_EQ(back, big);

    a.close();
    ASSERT_TRUE(testing::WaitUntil([&] { return server.GetConnectionsCount() == 1; }, kWait));
    EXPECT_EQ(server.contexts_created.load(), 2);
}

// A reply written in several sends leaves at once instead of waiting for the peer's delayed ACK,
// and the I/O threads tell themselves apart from the rest of the process.
TEST(KVIocpServer, AcceptedSocketsHaveNagleOffAndIoThreadsCarryTheirName) {
    EchoServer server;
    ASSERT_TRUE(server.Init(1));
    server.SetListenIp("127.0.0.1");
    server.SetThreadName("echo-io-thread-with-a-long-name");
    ASSERT_TRUE(server.Start(20000, 65535));
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.GetPort()));
    asio::write(s, asio::buffer(std::string("ping")));
    char reply[4];
    asio::read(s, asio::buffer(reply));
    EXPECT_EQ(server.no_delay.load(), 1);
    std::lock_guard<std::mutex> lock(server.m);
    // cut to what the system keeps, rather than refused
    EXPECT_EQ(server.io_thread_name, "echo-io-thread-");
}

// A handler that throws costs its own connection: it is closed and no longer counted (the idle
// exit waits for the count to drop), and the other connections are still served.
TEST(KVIocpServer, AHandlerExceptionClosesThatConnectionOnly) {
    for (const std::string request : {"boom", "bang"}) {
        SCOPED_TRACE(request);
        ThrowingEchoServer server;
        ASSERT_TRUE(server.Init(1));
        server.SetListenIp("127.0.0.1");
        ASSERT_TRUE(server.Start(20000, 65535));
        asio::io_context io;
        tcp::socket a(io), b(io);
        const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), server.GetPort());
        b.connect(ep);
        ASSERT_TRUE(testing::WaitUntil([&] { return server.GetConnectionsCount() == 1; }, kWait));
        a.connect(ep);
        ASSERT_TRUE(testing::WaitUntil([&] { return server.GetConnectionsCount() == 2; }, kWait));

        asio::write(a, asio::buffer(request));
        // the reply to "bang" arrives before its send handler throws
        std::string got;
        EXPECT_TRUE(ReadUntilClosed(a, got)) << "the throwing connection stays open";
        EXPECT_EQ(got, request == "bang" ? "gnab" : "");
        EXPECT_TRUE(testing::WaitUntil([&] { return server.GetConnectionsCount() == 1; }, kWait))
            << "still counted: " << server.GetConnectionsCount();

        asio::write(b, asio::buffer(std::string("abc")));
        char reply[3];
        asio::read(b, asio::buffer(reply));
        EXPECT_EQ(std::string(reply, 3), "cba");
    }
}

TEST(KVIocpServer, TakesTheFirstFreePortOfTheRangeAndFailsWhenAllAreTaken) {
    asio::io_context io;
    tcp::acceptor holder(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const uint16_t taken = BoundPort(holder);

    {
        KVIocpServer only_taken;
        only_taken.Init(1);
        only_taken.SetListenIp("127.0.0.1");
        EXPECT_FALSE(only_taken.Start(taken, taken));
        EXPECT_EQ(only_taken.GetPort(), 0);
    }

    // Two servers over the same range never share a port.
    KVIocpServer first, second;
    for (KVIocpServer* s : {&first, &second}) {
        s->Init(1);
        s->SetListenIp("127.0.0.1");
    }
    ASSERT_TRUE(first.Start(taken, 65535));
    EXPECT_GT(first.GetPort(), taken);
    ASSERT_TRUE(second.Start(taken, 65535));
    EXPECT_GT(second.GetPort(), first.GetPort());
}

TEST(KVIocpServer, BadListenAddressFails) {
    KVIocpServer s;
    s.Init(1);
    s.SetListenIp("not-an-address");
    EXPECT_FALSE(s.Start(20000, 20010));
}

TEST(KVIocpServer, BaseHandlersCloseTheConnectionAndStopClosesTheRest) {
    KVIocpServer server;
    server.Init(1);
    server.SetListenIp("127.0.0.1");
    ASSERT_TRUE(server.Start(20000, 65535));
    asio::io_context io;
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), server.GetPort());
    tcp::socket talker(io), idle(io);
    talker.connect(ep);
    idle.connect(ep);
    ASSERT_TRUE(testing::WaitUntil([&] { return server.GetConnectionsCount() == 2; }, kWait));

    asio::write(talker, asio::buffer(std::string("x")));
    char c;
    boost::system::error_code ec;
    asio::read(talker, asio::buffer(&c, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);
    ASSERT_TRUE(testing::WaitUntil([&] { return server.GetConnectionsCount() == 1; }, kWait));

    server.Stop();
    server.Stop();
    EXPECT_EQ(server.GetConnectionsCount(), 0u);
    asio::read(idle, asio::buffer(&c, 1), ec);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

}  // namespace
}  // namespace TQ
