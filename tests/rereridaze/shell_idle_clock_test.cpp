#include "IdleClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KVControlClient.h"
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

// What a client does during the wait before a tick is counted.
struct Step {
    std::uint64_t tick;
    enum What {
        kOpen,         // opens a connection and keeps it
        kClose,        // closes the kept connection
        kKeepAlive,    // connects a session, sends a keep-alive, hangs up
        kConnectOnly,  // connects a session and hangs up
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
        {"a held connection keeps it until told to exit", {{1, Step::kOpen}}, 0, kGiveUpTick},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        KVREReridazeApp app;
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
