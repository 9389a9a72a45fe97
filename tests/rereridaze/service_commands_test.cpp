// The control service behind a real control server, driven with the client library.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <libtorrent/settings_pack.hpp>

#include "KVBTSession.h"
#include "KVConnectSignature.h"
#include "KVControlClient.h"
#include "KVDLService.h"
#include "KVIpcServer.h"
#include "KVSeedsManager.h"
#include "Net.h"
#include "Servers.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "engine/KVBTSessionProbe.h"
#include "seeds/loopback_engine.h"

namespace TQ {

namespace {

namespace pb = ORBIVEX_NAMESPACE;
namespace fs = std::filesystem;
using ::TQ::testing::TempDir;
using namespace std::chrono_literals;

// Each test gets its own store, service, server and connected client, all inside the test process.
// Commands pass through serialization and a loopback socket as they would from a real client,
// while the store stays within reach, so a test can compare the reply with what really changed.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::TQ::testing::UseLoopbackEngine();
        store = std::make_shared<KVSeedsManager>(dir / "seeds.pb");
        service = std::make_unique<KVDLService>(store);
        // The server gets a plain pointer and does not own the service, so the service has to stay
        // alive until the server has stopped.
        server = std::make_shared<KVIpcServer>(service.get());
        ASSERT_TRUE(server->Init(1));
        server->SetListenIp("127.0.0.1");
        // Another process may take the port between this probe and Start, so a range is offered,
        // capped at the highest port: 65000 gives 65000 to 65535. The client therefore asks the
        // server which port it got.
        const int first = ::TQ::testing::FreeTcpPort();
        ASSERT_TRUE(server->Start(first, std::min(first + 1000, 65535)));
        std::string error;
        ASSERT_TRUE(client.Connect(server->GetPort(), error)) << error;
    }

    // The client leaves first, then the server stops, while the service and store it works on
    // still exist.
    void TearDown() override {
        client.Close();
        server->Stop();
    }

    // Checks the transport alone; the result code is left to the caller, because many tests expect
    // a refusal. If the call fails, a result that was never filled reads as FAILED, so a later
    // check for OK fails too.
    pb::KVCommandResult Exec(const pb::KVCommand& command) {
        pb::KVCommandResult result;
        std::string error;
        EXPECT_TRUE(client.Exec(command, result, error)) << error;
        return result;
    }

    pb::KVTaskCommandResult Exec(const pb::KVTaskCommand& command) {
        pb::KVTaskCommandResult result;
        std::string error;
        EXPECT_TRUE(client.Exec(command, result, error)) << error;
        return result;
    }

    // A null session leaves the field absent, while a pointer to an empty string sends it present
    // but empty. The service answers these differently: KEEP_ALIVE gives MISSING_FIELD for the
    // first and BAD_SESSION for the second.
    static pb::KVCommand Command(pb::CommandType type, const std::string* session = nullptr) {
        pb::KVCommand c;
        c.set_type(type);
        if (session != nullptr)
            c.set_session(*session);
        return c;
    }

    // Sets the three fields the task commands here have in common; options and URLs are added by
    // the caller.
    static pb::KVTaskCommand TaskCommand(pb::TaskCommandType type, const std::string& session,
                                         const std::string& key) {
        pb::KVTaskCommand c;
        c.set_type(type);
        c.set_session(session);
        c.set_task_key(key);
        return c;
    }

    // A connected session's token.
    std::string Connect(const std::string& client_id = "client", const std::string& tag = "tag") {
        pb::KVCommandResult result;
        std::string error;
        EXPECT_TRUE(client.OpenSession(client_id, tag, result, error)) << error;
        EXPECT_EQ(result.code(), pb::OK);
        return result.session();
    }

    int KeepAlive(const std::string& token) { return Exec(Command(pb::KEEP_ALIVE, &token)).code(); }

    // The task's status record, as a client decodes it; false when there is none.
    bool Status(const std::string& token, const std::string& key, TaskStatusRecord& record) {
        // The record travels as the raw bytes of the struct, so its size is checked before the
        // copy. On false, record keeps whatever it held before, so a caller must test the return
        // value before reading it.
        pb::KVTaskCommandResult result = Exec(TaskCommand(pb::QUERY_STATUS, token, key));
        if (result.code() != pb::OK || result.data().size() != sizeof record)
            return false;
        std::memcpy(&record, result.data().data(), sizeof record);
        return true;
    }

    // A small single-file torrent with its data in `save`.
    struct Made {
        // A param ready to be sent, and the info hash in hex by which later commands address the
        // task.
        pb::KVTaskParam param;
        std::string key;
    };
    // The data already lies in the save path, so a task added with this param unchanged has
    // nothing to download. 64 KiB in 16 KiB pieces makes four pieces. Neither tracker nor web seed
    // is named, so a lost piece has no source to come back from.
    Made MakeTask(const std::string& name) {
        const std::string save = dir / ("save-" + name);
        fs::create_directories(save);
        ::TQ::testing::WriteRandomFile(save + "/" + name + ".bin", 64 * 1024, 7);
        auto made = ::TQ::testing::MakeTorrent(save + "/" + name + ".bin",
                                               dir / (name + ".torrent"), {}, {}, 16 * 1024);
        Made m;
        m.param.set_save_path(save);
        m.param.set_torrent_path(made.path);
        m.key = made.info_hash_hex;
        return m;
    }

    // Always attaches a task; a test that needs the field absent builds its command by hand.
    pb::KVCommandResult AddTask(const std::string& token, const pb::KVTaskParam& param) {
        pb::KVCommand c = Command(pb::ADD_TASK, &token);
        *c.mutable_task() = param;
        return Exec(c);
    }

    // Members are destroyed in reverse order, so the directory comes first here: it outlives the
    // store whose file lies in it, and the service outlives this fixture's hold on the server.
    TempDir dir;
    std::shared_ptr<KVSeedsManager> store;
    std::unique_ptr<KVDLService> service;
    std::shared_ptr<KVIpcServer> server;
    KVControlClient client;
};

TEST_F(ServiceTest, PlatformInfoNeedsNoSession) {
    pb::KVCommandResult r = Exec(Command(pb::GET_PLATFORM_INFO));
    EXPECT_EQ(r.code(), pb::OK);
    ASSERT_TRUE(r.has_platform());
    EXPECT_EQ(r.platform().build_stamp().size(), 24u);
    // The service runs inside the test process, so the module path it reports is the test binary
    // itself.
    EXPECT_EQ(r.platform().module_path(), fs::canonical("/proc/self/exe").string());
    EXPECT_FALSE(r.has_session());
}

// The signature covers client id, tag and nonce together, so one made for nonce n2 fails when n1
// is sent. It has to match exactly, including letter case and length. A missing connect part is a
// different error from an empty signature.
TEST_F(ServiceTest, ConnectFailures) {
    const std::string good = SignConnect("client", "tag", "n1");
    std::string upper = good;
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(ch));
    const struct {
        const char* name;
        bool with_connect;
        std::string signature;
        int code;
    } cases[] = {
        {"no credentials", false, "", pb::MISSING_FIELD},
        {"wrong signature", true, SignConnect("client", "tag", "n2"), pb::BAD_SESSION},
        {"upper-case signature", true, upper, pb::BAD_SESSION},
        {"signature with a trailing byte", true, good + "0", pb::BAD_SESSION},
        {"empty signature", true, "", pb::BAD_SESSION},
    };
    for (const auto& c : cases) {
        pb::KVCommand command = Command(pb::CONNECT);
        // Calling mutable_connect() creates the part, even if nothing is set in it, so the first
        // case must not touch it.
        if (c.with_connect) {
            command.mutable_connect()->set_client_id("client");
            command.mutable_connect()->set_client_tag("tag");
            command.mutable_connect()->set_nonce("n1");
            command.mutable_connect()->set_signature(c.signature);
        }
        pb::KVCommandResult r = Exec(command);
        EXPECT_EQ(r.code(), c.code) << c.name;
        EXPECT_FALSE(r.has_session()) << c.name;
    }
    // The same credentials correctly signed connect.
    pb::KVCommand command = Command(pb::CONNECT);
    command.mutable_connect()->set_client_id("client");
    command.mutable_connect()->set_client_tag("tag");
    command.mutable_connect()->set_nonce("n1");
    command.mutable_connect()->set_signature(good);
    pb::KVCommandResult r = Exec(command);
    EXPECT_EQ(r.code(), pb::OK);
    EXPECT_FALSE(r.session().empty());
    // The token is used once more, to show that the connect left a working session behind and not
    // just an OK.
    EXPECT_EQ(KeepAlive(r.session()), pb::OK);
}

// Connect accepts an empty client id and returns a token, but the commands that check the token
// answer BAD_SESSION.
TEST_F(ServiceTest, TokenWithoutClientIdConnectsButNeverVerifies) {
    const std::string token = Connect("", "");
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(KeepAlive(token), pb::BAD_SESSION);
    pb::KVCommand set = Command(pb::SET_SESSION, &token);
    set.mutable_setting()->set_max_active_seeds(1);
    EXPECT_EQ(Exec(set).code(), pb::BAD_SESSION);
    // The refused command asked for 1, and the default of 5 is still in place: a token that does
    // not verify stops the command before the setting is applied.
    EXPECT_EQ(store->MaxActiveSeeds(), 5);
    // The key has the right form but belongs to no task. BAD_SESSION instead of NO_TASK shows that
    // the session is checked before the task is looked up.
    EXPECT_EQ(Exec(TaskCommand(pb::QUERY_STATUS, token, std::string(40, '0'))).code(),
              pb::BAD_SESSION);
    // A one-byte client id is enough.
    EXPECT_EQ(KeepAlive(Connect("x", "")), pb::OK);
}

// Two checks run in order: a token that does not verify gives BAD_SESSION, and one that verifies
// but is not in the session table gives NOT_CONNECTED.
TEST_F(ServiceTest, KeepAliveChecksTokenThenSessionTable) {
    const std::string token = Connect();
    pb::KVCommandResult ok = Exec(Command(pb::KEEP_ALIVE, &token));
    EXPECT_EQ(ok.code(), pb::OK);
    EXPECT_EQ(ok.session(), token);

    std::string flipped = token;
    // Swaps one character in the middle and keeps the length. The choice between A and B makes
    // sure that the new character differs from the old one.
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    for (const std::string& bad :
         {flipped, token.substr(0, token.size() - 1), std::string("not a token"), std::string()}) {
        pb::KVCommandResult r = Exec(Command(pb::KEEP_ALIVE, &bad));
        EXPECT_EQ(r.code(), pb::BAD_SESSION) << bad;
        EXPECT_FALSE(r.has_session());
    }
    // Here the field is absent, unlike the empty string in the loop above, which is present and
    // fails verification.
    EXPECT_EQ(Exec(Command(pb::KEEP_ALIVE)).code(), pb::MISSING_FIELD);

    // Disconnecting removes the table entry but does not make the token itself invalid, so the
    // answer below changes to NOT_CONNECTED and not to BAD_SESSION.
    ASSERT_EQ(Exec(Command(pb::DISCONNECT, &token)).code(), pb::OK);
    pb::KVCommandResult gone = Exec(Command(pb::KEEP_ALIVE, &token));
    EXPECT_EQ(gone.code(), pb::NOT_CONNECTED);
    EXPECT_FALSE(gone.has_session());
}

// DISCONNECT does not verify the token: it answers OK and returns the bytes it was given, even
// 0x01 0xff, which is not valid UTF-8. When no session was sent, the reply still carries the
// field, empty.
TEST_F(ServiceTest, DisconnectEchoesWhateverItIsGiven) {
    for (const std::string& s :
         {std::string("unknown"), std::string("\x01\xff", 2), std::string()}) {
        pb::KVCommandResult r = Exec(Command(pb::DISCONNECT, &s));
        EXPECT_EQ(r.code(), pb::OK);
        EXPECT_EQ(r.session(), s);
    }
    pb::KVCommandResult absent = Exec(Command(pb::DISCONNECT));
    EXPECT_EQ(absent.code(), pb::OK);
    EXPECT_TRUE(absent.has_session());
    EXPECT_EQ(absent.session(), "");
}

// The refusal does not mean that the command had no effect. The token still verifies after the
// disconnect, so the maximum is set to 3 before the table check answers NOT_CONNECTED. Swapping
// these steps in the service would fail this test.
TEST_F(ServiceTest, MaxActiveSeedsAppliesBeforeTheSessionTableCheck) {
    const std::string token = Connect();
    ASSERT_EQ(Exec(Command(pb::DISCONNECT, &token)).code(), pb::OK);
    pb::KVCommand set = Command(pb::SET_SESSION, &token);
    set.mutable_setting()->set_max_active_seeds(3);
    pb::KVCommandResult r = Exec(set);
    EXPECT_EQ(r.code(), pb::NOT_CONNECTED);
    EXPECT_EQ(store->MaxActiveSeeds(), 3);

    EXPECT_EQ(Exec(Command(pb::SET_SESSION)).code(), pb::MISSING_FIELD);
}

// The message carries 64-bit rates, but the engine's settings are ints. 4294967296 + 100 arrives
// as 100, and 4294967296 + 200 as 200.
TEST_F(ServiceTest, SessionRatesReachTheEngineAsTheirLow32Bits) {
    const std::string token = Connect();
    pb::KVCommand set = Command(pb::SET_SESSION, &token);
    set.mutable_setting()->set_upload_rate_limit((std::int64_t{1} << 32) + 100);
    set.mutable_setting()->set_download_rate_limit((std::int64_t{1} << 32) + 200);
    pb::KVCommandResult r = Exec(set);
    EXPECT_EQ(r.code(), pb::OK);
    EXPECT_EQ(r.session(), token);
    // Reads the engine's own settings through the probe, since the reply says nothing about the
    // values applied.
    lt::settings_pack settings = KVBTSessionProbe::Engine(*store->GetSession()).get_settings();
    EXPECT_EQ(settings.get_int(lt::settings_pack::upload_rate_limit), 100);
    EXPECT_EQ(settings.get_int(lt::settings_pack::download_rate_limit), 200);
    EXPECT_EQ(store->MaxActiveSeeds(), 5) << "absent field leaves the maximum alone";
}

// A repeated add is refused, but the reply still names the task and describes its torrent, so a
// client can carry on with the running task.
TEST_F(ServiceTest, AddTaskTwiceAnswersTaskExistsWithKeyAndTorrent) {
    const std::string token = Connect();
    Made t = MakeTask("a");
    pb::KVCommandResult first = AddTask(token, t.param);
    ASSERT_EQ(first.code(), pb::OK) << first.error();
    EXPECT_EQ(first.task_key(), t.key);
    EXPECT_EQ(first.session(), token);
    // The error field is present on success too, so a client has to go by the code and not by the
    // presence of this field.
    EXPECT_TRUE(first.has_error());
    EXPECT_EQ(first.task().name(), "a.bin") << "completed by the engine";
    ASSERT_TRUE(first.has_torrent());
    EXPECT_EQ(first.torrent().file_count(), 1);
    EXPECT_EQ(first.torrent().total_size(), 64u * 1024);

    pb::KVCommandResult second = AddTask(token, t.param);
    EXPECT_EQ(second.code(), pb::TASK_EXISTS);
    EXPECT_EQ(second.task_key(), t.key);
    ASSERT_TRUE(second.has_torrent());
    EXPECT_EQ(second.torrent().info_hash_hex(), t.key);
    // Neither add set the seed flag, so the seed list stays empty.
    EXPECT_EQ(store->SeedCount(), 0);
}

TEST_F(ServiceTest, AddTaskWithSeedFlagPutsOnlySuccessesOnTheSeedList) {
    const std::string token = Connect();
    Made t = MakeTask("a");
    t.param.set_seed(true);
    // Copied after the flag was set, so the broken task also asks for seeding, and the failed add
    // is what keeps it off the list.
    pb::KVTaskParam broken = t.param;
    broken.set_torrent_path(dir / "missing.torrent");
    broken.set_save_path(dir / "elsewhere");
    EXPECT_EQ(AddTask(token, broken).code(), pb::BAD_TORRENT);
    EXPECT_EQ(store->SeedCount(), 0);

    ASSERT_EQ(AddTask(token, t.param).code(), pb::OK);
    auto list = store->SeedListView();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].key, t.key);
    EXPECT_TRUE(list[0].started);
    EXPECT_EQ(list[0].task.name(), "a.bin") << "the engine-completed parameters are stored";

    // Adding the same task again replaces its seed entry instead of duplicating it.
    ASSERT_EQ(AddTask(token, t.param).code(), pb::OK);
    EXPECT_EQ(store->SeedCount(), 1);
}

// A torrent that cannot be read gives BAD_TORRENT with an error text and no torrent description,
// while the session and task key fields are still present. Leaving out either the task or the
// session gives MISSING_FIELD.
TEST_F(ServiceTest, AddTaskFailures) {
    const std::string token = Connect();
    pb::KVTaskParam param;
    param.set_save_path(dir / "save");
    param.set_torrent_path(dir / "not-there.torrent");
    pb::KVCommandResult r = AddTask(token, param);
    EXPECT_EQ(r.code(), pb::BAD_TORRENT);
    EXPECT_FALSE(r.error().empty());
    EXPECT_FALSE(r.has_torrent());
    EXPECT_TRUE(r.has_task_key());
    EXPECT_EQ(r.session(), token);

    pb::KVCommand no_task = Command(pb::ADD_TASK, &token);
    EXPECT_EQ(Exec(no_task).code(), pb::MISSING_FIELD);
    pb::KVCommand no_session = Command(pb::ADD_TASK);
    *no_session.mutable_task() = param;
    EXPECT_EQ(Exec(no_session).code(), pb::MISSING_FIELD);
}

// A real seed is added first, so a command that ignored its key would have something to change.
// The stored file is compared byte for byte, which also covers changes that leave the count at 1.
TEST_F(ServiceTest, TaskCommandsOnUnknownKeys) {
    const std::string token = Connect();
    Made seed = MakeTask("s");
    seed.param.set_seed(true);
    ASSERT_EQ(AddTask(token, seed.param).code(), pb::OK);
    const std::string before = ::TQ::testing::ReadFile(dir / "seeds.pb");
    const std::string unknown(40, 'a');
    pb::KVTaskCommandResult status = Exec(TaskCommand(pb::QUERY_STATUS, token, unknown));
    EXPECT_EQ(status.code(), pb::NO_TASK);
    EXPECT_FALSE(status.has_data());
    // The commands go out without the options or URLs some of them work with, and the unknown key
    // still decides the answer.
    for (auto type : {pb::RESUME, pb::STOP, pb::RECHECK, pb::SET_OPTION, pb::MAKE_SEED,
                      pb::ADD_WEB_SEEDS, pb::REMOVE_WEB_SEEDS}) {
        EXPECT_EQ(Exec(TaskCommand(type, token, unknown)).code(), pb::NO_TASK) << type;
    }
    EXPECT_EQ(store->SeedCount(), 1);
    EXPECT_EQ(::TQ::testing::ReadFile(dir / "seeds.pb"), before);
}

TEST_F(ServiceTest, StatusAndMakeSeedOnAKnownTask) {
    const std::string token = Connect();
    Made t = MakeTask("a");
    // A value the test can recognise later: it has to come back in the seed list entry, which
    // shows that MAKE_SEED stores the parameters the task was added with.
    t.param.set_client_value(42);
    ASSERT_EQ(AddTask(token, t.param).code(), pb::OK);

    pb::KVTaskCommandResult status = Exec(TaskCommand(pb::QUERY_STATUS, token, t.key));
    EXPECT_EQ(status.code(), pb::OK);
    EXPECT_EQ(status.data().size(), sizeof(TaskStatusRecord));

    pb::KVTaskCommand option = TaskCommand(pb::SET_OPTION, token, t.key);
    option.mutable_option()->set_upload_limit(30000);
    ASSERT_EQ(Exec(option).code(), pb::OK);
    // The new limit is read back before MAKE_SEED, while no keeper can have replaced it.
    pb::KVTaskCommandResult again = Exec(TaskCommand(pb::QUERY_STATUS, token, t.key));
    TaskStatusRecord record{};
    ASSERT_EQ(again.data().size(), sizeof(record));
    std::memcpy(&record, again.data().data(), sizeof(record));
    EXPECT_EQ(record.upload_limit, 30000);

    // The keeper may now apply its own limit to the seed.
    ASSERT_EQ(Exec(TaskCommand(pb::MAKE_SEED, token, t.key)).code(), pb::OK);
    auto list = store->SeedListView();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].key, t.key);
    // The task was added without the seed flag; MAKE_SEED sets it in the stored parameters.
    EXPECT_TRUE(list[0].task.seed());
    EXPECT_EQ(list[0].task.client_value(), 42);

    pb::KVTaskCommand stop = TaskCommand(pb::STOP, token, t.key);
    EXPECT_EQ(Exec(stop).code(), pb::OK);
    // A stopped task is no longer known by its key, so the query answers NO_TASK and not a stopped
    // state.
    EXPECT_EQ(Exec(TaskCommand(pb::QUERY_STATUS, token, t.key)).code(), pb::NO_TASK);
}

TEST_F(ServiceTest, WebSeedAndStateCommandsReachTheTask) {
    const std::string token = Connect();
    Made t = MakeTask("a");
    ASSERT_EQ(AddTask(token, t.param).code(), pb::OK);
    const std::string url = "http://127.0.0.1:1/seed/a.bin";
    pb::KVTaskCommand add = TaskCommand(pb::ADD_WEB_SEEDS, token, t.key);
    add.add_urls(url);
    add.set_url_kind(pb::URL_SEED);
    ASSERT_EQ(Exec(add).code(), pb::OK);
    // The probe's handle shows the engine's own list of web seeds. The lambda below fetches that
    // list anew on each call, so the same check serves before and after the removal.
    lt::torrent_handle h = KVBTSessionProbe::Handle(*store->GetSession(), t.key);
    auto has_url = [&] {
        auto seeds = h.url_seeds();
        return seeds.count(url) == 1;
    };
    EXPECT_TRUE(has_url()) << "a plain URL seed";
    // No url_kind is set here; the field then reads as URL_SEED, the kind used for adding.
    pb::KVTaskCommand remove = TaskCommand(pb::REMOVE_WEB_SEEDS, token, t.key);
    remove.add_urls(url);
    ASSERT_EQ(Exec(remove).code(), pb::OK);
    EXPECT_FALSE(has_url());
}

TEST_F(ServiceTest, ResumeStartsAPausedTaskAndRecheckFindsADamagedPiece) {
    const std::string token = Connect();
    // A paused download whose only source is a web seed: it gets bytes only once resumed.
    Made source = MakeTask("a");
    ::TQ::testing::NginxServer web(source.param.save_path());
    pb::KVTaskParam paused = source.param;
    // An empty place to save to, so the task cannot find the source's file and has to download it.
    paused.set_save_path(dir / "download");
    paused.set_start(false);
    paused.add_web_seeds(web.Url("a.bin"));
    ASSERT_EQ(AddTask(token, paused).code(), pb::OK);
    lt::torrent_handle h = KVBTSessionProbe::Handle(*store->GetSession(), source.key);
    // Without this check, a task that had started by itself would also pass the wait below, and
    // RESUME would prove nothing.
    ASSERT_TRUE(h.flags() & lt::torrent_flags::paused);

    ASSERT_EQ(Exec(TaskCommand(pb::RESUME, token, source.key)).code(), pb::OK);
    // Shared by both halves of the test. Status leaves it alone on failure, so each wait tests the
    // return value before it looks at the fields, or the first task's numbers could count for the
    // second.
    TaskStatusRecord r{};
    EXPECT_TRUE(::TQ::testing::WaitUntil(
        [&] { return Status(token, source.key, r) && r.total_wanted_done == 64 * 1024; }, 30s))
        << "state " << r.state << " done " << r.total_wanted_done;

    // A complete task whose data is damaged on disk afterwards: only a recheck notices.
    Made seeded = MakeTask("b");
    ASSERT_EQ(AddTask(token, seeded.param).code(), pb::OK);
    // State 5 is reported once the existing data has been checked and found complete. Damaging the
    // file before that would let the first check find it, with no need for RECHECK.
    ASSERT_TRUE(::TQ::testing::WaitUntil(
        [&] { return Status(token, seeded.key, r) && r.state == 5; }, 30s));
    {
        // Opened for reading and writing, so the file is not truncated and the rest of its bytes
        // stay intact.
        std::fstream data(seeded.param.save_path() + "/b.bin",
                          std::ios::in | std::ios::out | std::ios::binary);
        char byte = 0;
        data.seekg(20000);  // in the second of four 16 KiB pieces
        data.get(byte);
        // Reading moved the position on to 20001, so it has to go back for the write to hit the
        // same byte.
        data.seekp(20000);
        // XOR with a non-zero value makes sure that the byte changes, whatever it was.
        data.put(static_cast<char>(byte ^ 0x5a));
    }
    ASSERT_EQ(Exec(TaskCommand(pb::RECHECK, token, seeded.key)).code(), pb::OK);
    EXPECT_TRUE(::TQ::testing::WaitUntil(
        [&] {
            // Offset 20000 lies in the piece from 16384 to 32767. Losing that piece leaves 64 - 16
            // = 48 KiB and takes the task from state 5 back to 3. Both are required together,
            // because the byte count can pass through other values while the check runs.
            return Status(token, seeded.key, r) && r.state == 3 && r.total_wanted_done == 48 * 1024;
        },
        30s))
        << "state " << r.state << " done " << r.total_wanted_done;
    EXPECT_EQ(r.num_pieces, 3);
}

TEST_F(ServiceTest, ClearTaskDropsSeedsAndDeletesFiles) {
    const std::string token = Connect();
    Made t = MakeTask("a");
    t.param.set_seed(true);
    pb::KVCommandResult added = AddTask(token, t.param);
    ASSERT_EQ(added.code(), pb::OK);
    ASSERT_EQ(store->SeedCount(), 1);

    pb::KVCommand clear = Command(pb::CLEAR_TASK, &token);
    *clear.mutable_task() = added.task();
    // Both flags are set, and both the data file and the torrent file have to be gone afterwards.
    // The task itself is named by the parameters from the add's reply, not by those the test sent.
    clear.mutable_clear()->set_delete_data(true);
    clear.mutable_clear()->set_delete_meta_files(true);
    pb::KVCommandResult r = Exec(clear);
    EXPECT_EQ(r.code(), pb::OK);
    EXPECT_EQ(r.session(), token);
    EXPECT_EQ(store->SeedCount(), 0);
    EXPECT_FALSE(fs::exists(t.param.torrent_path()));
    EXPECT_FALSE(fs::exists(t.param.save_path() + "/a.bin"));

    // Sent with neither session nor task.
    EXPECT_EQ(Exec(Command(pb::CLEAR_TASK)).code(), pb::MISSING_FIELD);
}

TEST_F(ServiceTest, EmptyCommandGetsAnEmptyReply) {
    pb::KVCommand none = Command(pb::NONE);
    // Uses the raw call instead of Exec, since an empty reply has no code and could not pass a
    // full parse into a result.
    std::string reply;
    std::string error;
    bool has_body = false;
    ASSERT_TRUE(client.Call("ExecCommand", none.SerializeAsString(), &reply, error, &has_body))
        << error;
    // An empty body and no body would both leave reply empty; this flag tells them apart.
    EXPECT_TRUE(has_body);
    EXPECT_EQ(reply, "");
    pb::KVCommandResult parsed;
    EXPECT_FALSE(parsed.ParseFromString(reply)) << "no code: a full parse rejects it";
}

// An entry counts as active for fewer than 15 ticks since its last checked command. Refreshed at
// tick 40, it still counts at 54 and no longer at 55.
TEST_F(ServiceTest, CheckedCommandsRefreshTheSessionTick) {
    // Not zero on purpose: an entry stamped with tick 3 on connecting would still count at 15,
    // since 15 - 3 = 12.
    service->SetTick(3);
    const std::string token = Connect();
    // A new entry starts at tick 0; connecting is no checked command.
    EXPECT_EQ(service->CountActiveSessions(14), 1);
    EXPECT_EQ(service->CountActiveSessions(15), 0);

    service->SetTick(40);
    ASSERT_EQ(KeepAlive(token), pb::OK);
    EXPECT_EQ(service->CountActiveSessions(54), 1);
    EXPECT_EQ(service->CountActiveSessions(55), 0);

    // The same credentials give the same token: a reconnect finds its entry, which keeps its time.
    service->SetTick(100);
    EXPECT_EQ(Connect(), token);
    EXPECT_EQ(service->CountActiveSessions(54), 1);
    EXPECT_EQ(service->CountActiveSessions(55), 0);
}

// Every entry starts at tick 0, so with the tick at 0 the active count is the table's size.
TEST_F(ServiceTest, ReconnectsKeepOneEntryPerCredentials) {
    // Each call signs a fresh nonce, so the request bytes differ from one connect to the next
    // while the credentials stay the same.
    auto connect_bytes = [](const std::string& id, const std::string& tag) {
        pb::KVCommand c = Command(pb::CONNECT);
        const std::string nonce = MakeNonce();
        c.mutable_connect()->set_client_id(id);
        c.mutable_connect()->set_client_tag(tag);
        c.mutable_connect()->set_nonce(nonce);
        c.mutable_connect()->set_signature(SignConnect(id, tag, nonce));
        return c.SerializeAsString();
    };
    auto token_of = [&](const std::string& id, const std::string& tag) {
        pb::KVCommandResult r;
        // Calls the service directly, without client and socket, which keeps the 20000 rounds
        // below short.
        EXPECT_TRUE(r.ParseFromString(service->ExecCommand(connect_bytes(id, tag))));
        EXPECT_EQ(r.code(), pb::OK);
        return r.session();
    };
    const std::string token = token_of("client", "tag");
    for (int i = 0; i < 20000; ++i) {
        ASSERT_EQ(token_of("client", "tag"), token) << "connect " << i;
    }
    // The repeated connects found the existing entry; one new entry per connect would give 20001
    // here.
    EXPECT_EQ(service->CountActiveSessions(0), 1);

    // A different tag is enough to make a separate session, even with the same client id.
    EXPECT_NE(token_of("client", "tag2"), token) << "other credentials, another session";
    EXPECT_EQ(service->CountActiveSessions(0), 2);
}

}  // namespace
}  // namespace TQ
