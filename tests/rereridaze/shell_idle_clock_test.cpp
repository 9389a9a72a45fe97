#include "IdleClock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KVControlClient.h"
#include "KVIpcServer.h"
#include "KVREReridazeApp.h"
#include "Net.h"
#include "TempDir.h"
#include "common/ScopedEnv.h"

namespace TQ {
namespace {

namespace pb = ORBIVEX_NAMESPACE;
using namespace std::chrono_literals;

TEST(IdleClock, IdleOnlyAfterSixteenTicksWithoutConnection) {
    IdleClock clock;
    for (int t = 1; t <= 16; ++t)
        EXPECT_FALSE(clock.Tick(0)) << t;
    EXPECT_TRUE(clock.Tick(0));  // tick 17: 17 - 1 > 15
    EXPECT_FALSE(clock.Tick(2));
    EXPECT_FALSE(clock.Tick(0));  // a new run of idle ticks starts here
}

// The daemon's control server, except that a connection whose first bytes are "boom" makes its
// receive handler throw.
class ThrowingIpcServer : public KVIpcServer {
public:
    using KVIpcServer::KVIpcServer;
    ~ThrowingIpcServer() override { Stop(); }

protected:
    void OnRecvComplete(KVClientContext* ctx, std::size_t bytes) override {
        if (bytes == 4 && std::memcmp(ctx->io_buffer, "boom", 4) == 0)
            throw std::runtime_error("handler failed");
        KVIpcServer::OnRecvComplete(ctx, bytes);
    }
};

// Connects to 127.0.0.1:port, sends "boom" and waits up to 10 s for the server to close;
// whether it did.
bool BoomIsClosed(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool closed = false;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, "boom", 4, MSG_NOSIGNAL) == 4) {
        pollfd p{fd, POLLIN, 0};
        char c;
        closed = ::poll(&p, 1, 10000) == 1 && ::recv(fd, &c, 1, 0) <= 0;
    }
    if (fd >= 0)
        ::close(fd);
    return closed;
}

// What a client does during the wait before a tick is counted.
struct Step {
    std::uint64_t tick;
    enum What {
        kOpen,         // opens a connection and keeps it
        kClose,        // closes the kept connection
        kKeepAlive,    // connects a session, sends a keep-alive, hangs up
        kConnectOnly,  // connects a session and hangs up
        kThrow,        // opens a connection whose handler throws
    } what;
};

struct LoopCase {
    const char* name;
    std::vector<Step> steps;
    int code;
    std::uint64_t last_tick;  // the tick in whose pass Run returned
};

// The real main loop, each tick's wait replaced by a client acting on the real control server.
class MainLoop : public ::testing::Test {
protected:
    static constexpr std::uint64_t kGiveUpTick = 60;

    void Apply(Step::What what, KVREReridazeApp& app) {
        std::string error;
        switch (what) {
            case Step::kOpen:
                ASSERT_TRUE(held_.Connect(app.port(), error)) << error;
                ASSERT_TRUE(testing::WaitUntil([&] { return app.ConnectionCount() == 1; }, 10s));
                break;
            case Step::kClose:
                held_.Close();
                break;
            case Step::kThrow:
                EXPECT_TRUE(BoomIsClosed(app.port())) << "the connection whose handler threw";
                break;
            case Step::kKeepAlive:
            case Step::kConnectOnly: {
                KVControlClient client;
                ASSERT_TRUE(client.Connect(app.port(), error)) << error;
                pb::KVCommandResult result;
                ASSERT_TRUE(client.OpenSession("client", "tag", result, error)) << error;
                ASSERT_EQ(result.code(), pb::OK);
                if (what == Step::kKeepAlive) {
                    pb::KVCommand keep;
                    keep.set_type(pb::KEEP_ALIVE);
                    keep.set_session(client.Session());
                    ASSERT_TRUE(client.Exec(keep, result, error)) << error;
                    ASSERT_EQ(result.code(), pb::OK);
                }
                client.Close();
                break;
            }
        }
        // the loop counts connections once per tick: a closed one must be gone by then
        if (what != Step::kOpen) {
            ASSERT_TRUE(testing::WaitUntil([&] { return app.ConnectionCount() == 0; }, 10s));
        }
    }

    testing::TempDir dir_{"rrz-loop"};
    testing::ScopedEnv ports_{"RERERIDAZE_PORT_RANGE",
                              std::to_string(testing::FreeTcpPort()) + "-65535"};
    testing::ScopedEnv stat_{"RERERIDAZE_STAT_SERVER", ""};
    KVControlClient held_;
};

TEST_F(MainLoop, LeavesOnIdlenessAtTheTickTheRulesGive) {
    const LoopCase cases[] = {
        {"never connected: idle from tick 17, checked at 20", {}, 1, 20},
        {"first idle tick 5: idle from 21", {{1, Step::kOpen}, {5, Step::kClose}}, 1, 30},
        {"first idle tick 4: idle from 20", {{1, Step::kOpen}, {4, Step::kClose}}, 1, 20},
        {"a connection at tick 19 restarts the count",
         {{19, Step::kOpen}, {20, Step::kClose}},
         1,
         40},
        // the command is stamped with the tick published before it (13): active while
        // tick - 13 < 15, so the check at 20 keeps the process and the one at 30 ends it
        {"a keep-alive without a held connection", {{14, Step::kKeepAlive}}, 1, 30},
        // a connect does not stamp its session: it is no activity at the check of tick 20
        {"a session that only connected", {{12, Step::kConnectOnly}}, 1, 20},
        // closed like any failed connection, so it stops counting at once
        {"a connection whose handler threw", {{3, Step::kThrow}}, 1, 20},
        {"a held connection keeps it until told to exit", {{1, Step::kOpen}}, 0, kGiveUpTick},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        KVREReridazeApp app;
        app.SetServerFactory(
            [](KVDLService* service) { return std::make_shared<ThrowingIpcServer>(service); });
        ASSERT_EQ(app.Init({"rereridaze", "-runtime", dir_ / "rt.xml"}), 0);
        std::uint64_t tick = 0;
        app.SetTickWait([&](KVBaseEvent&) {
            ++tick;
            for (const Step& s : c.steps) {
                if (s.tick == tick)
                    Apply(s.what, app);
            }
            return tick == kGiveUpTick ? 0 : 1;  // 0: as if the exit event were set
        });
        EXPECT_EQ(app.Run(), c.code);
        EXPECT_EQ(tick, c.last_tick);
        held_.Close();
        app.Uninit();
    }
}

}  // namespace
}  // namespace TQ
