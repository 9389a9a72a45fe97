#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <new>

#include "KVBTSession.h"
#include "KVSeedsManager.h"
#include "Net.h"
#include "SeedFile.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "seeds/loopback_engine.h"

namespace TQ {
namespace {

namespace pb = ORBIVEX_NAMESPACE;
namespace fs = std::filesystem;
using ::TQ::testing::TempDir;
using ::TQ::testing::WaitUntil;
using namespace std::chrono_literals;

struct Torrent {
    std::string save_path;
    std::string torrent_path;
    std::string key;
};

class SeedStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ::TQ::testing::UseLoopbackEngine(); }

    // A torrent of one small file whose data lies in its own save directory.
    Torrent MakeSeed(const std::string& name, bool with_data = true) {
        Torrent t;
        t.save_path = dir / ("data-" + name);
        fs::create_directories(t.save_path);
        const std::string file = t.save_path + "/" + name + ".bin";
        ::TQ::testing::WriteRandomFile(file, 96 * 1024, std::hash<std::string>()(name) & 0xffff);
        auto made = ::TQ::testing::MakeTorrent(file, dir / (name + ".torrent"), {}, {}, 16 * 1024);
        t.torrent_path = made.path;
        t.key = made.info_hash_hex;
        if (!with_data)
            fs::remove(file);
        return t;
    }

    static pb::KVTaskParam ParamOf(const Torrent& t, int client_value = 0) {
        pb::KVTaskParam p;
        p.set_save_path(t.save_path);
        p.set_torrent_path(t.torrent_path);
        p.set_seed(true);
        if (client_value != 0)
            p.set_client_value(client_value);
        return p;
    }

    // Adds the task to the store's engine session and puts it on the seed list, as the
    // keep-seeding command does.
    void AddStartedSeed(KVSeedsManager& store, const Torrent& t, int client_value = 0) {
        ASSERT_TRUE(store.EnsureSession());
        auto session = store.GetSession();
        ASSERT_TRUE(session);
        pb::KVTaskParam p = ParamOf(t, client_value);
        std::string key, error;
        int r = session->AddTask(key, p, error, nullptr);
        ASSERT_TRUE(r == 0 || r == pb::TASK_EXISTS) << r << " " << error;
        ASSERT_EQ(key, t.key);
        store.AddSeed(session, key, p);
    }

    // Has the keeper read every seed again, in a pass that began after this call: a change made
    // through the status filter is news the engine never sends.
    static bool CheckedAgain(KVSeedsManager& store) {
        // the first wait may end with a pass that was under way already
        for (int i = 0; i < 2; ++i) {
            const std::uint64_t start = store.PassCount();
            store.CheckAllSeeds();
            if (!WaitUntil([&] { return store.PassCount() > start; }, 30s, 10ms))
                return false;
        }
        return true;
    }

    // Waits until the keeper has had nothing to do for a while, so that no pass it planned
    // itself is still to come.
    static bool WaitIdle(KVSeedsManager& store) {
        std::uint64_t seen = store.PassCount();
        auto since = std::chrono::steady_clock::now();
        return WaitUntil(
            [&] {
                const auto now = std::chrono::steady_clock::now();
                if (store.PassCount() != seen) {
                    seen = store.PassCount();
                    since = now;
                }
                return now - since > 3s;
            },
            60s, 50ms);
    }

    static std::vector<std::string> Keys(const std::vector<KVSeedsManager::EntryView>& views) {
        std::vector<std::string> keys;
        for (const auto& v : views)
            keys.push_back(v.key);
        return keys;
    }

    static pb::KVSeeds ReadBack(const std::string& path) {
        pb::KVSeeds seeds;
        EXPECT_TRUE(ReadSeedFile(path, seeds)) << path;
        return seeds;
    }

    void WriteList(const std::vector<pb::KVSeedInfo>& infos) {
        pb::KVSeeds seeds;
        for (const auto& info : infos)
            *seeds.add_seeds() = info;
        ASSERT_TRUE(WriteSeedFile(SeedsPath(), seeds));
    }

    static pb::KVSeedInfo InfoOf(const Torrent& t, int client_value = 0) {
        pb::KVSeedInfo info;
        *info.mutable_task() = ParamOf(t, client_value);
        info.mutable_task()->clear_seed();
        return info;
    }

    std::string SeedsPath() const { return dir / "seeds.pb"; }

    TempDir dir;
};

TEST_F(SeedStoreTest, StoreWithoutFileStartsOnFirstAddSeed) {
    KVSeedsManager store(SeedsPath());
    store.Load();
    EXPECT_FALSE(store.KeeperRunning());
    EXPECT_EQ(store.GetSession(), nullptr);
    EXPECT_FALSE(fs::exists(SeedsPath()));

    // A session alone (as a connect makes) starts no keeper either.
    ASSERT_TRUE(store.EnsureSession());
    EXPECT_FALSE(store.KeeperRunning());

    Torrent t = MakeSeed("a");
    AddStartedSeed(store, t);
    EXPECT_TRUE(store.KeeperRunning());
    pb::KVSeeds saved = ReadBack(SeedsPath());
    ASSERT_EQ(saved.seeds_size(), 1);
    EXPECT_EQ(saved.seeds(0).task().save_path(), t.save_path);
    EXPECT_EQ(store.SeedCount(), 1);
}

TEST_F(SeedStoreTest, OnlyAParsableFileStartsTheStore) {
    Torrent t = MakeSeed("a");
    pb::KVSeeds one;
    *one.add_seeds() = InfoOf(t);
    const std::string bytes = one.SerializeAsString();
    for (const std::string& content :
         {bytes.substr(0, bytes.size() - 2), std::string("\x0a\x02\x0a", 3)}) {
        ::TQ::testing::WriteFile(SeedsPath(), content);
        KVSeedsManager store(SeedsPath());
        store.Load();
        EXPECT_EQ(store.SeedCount(), 0);
        EXPECT_FALSE(store.KeeperRunning());
        EXPECT_EQ(store.GetSession(), nullptr);
        EXPECT_EQ(::TQ::testing::ReadFile(SeedsPath()), content) << "left as it was";
    }
    // An empty file is a readable, empty list: the store starts.
    ::TQ::testing::WriteFile(SeedsPath(), "");
    KVSeedsManager store(SeedsPath());
    store.Load();
    EXPECT_TRUE(store.KeeperRunning());
    EXPECT_NE(store.GetSession(), nullptr);
}

TEST_F(SeedStoreTest, DuplicatesFromFileAreKeptApartAndNotWrittenBack) {
    Torrent a = MakeSeed("a");
    Torrent b = MakeSeed("b");
    pb::KVSeedInfo first = InfoOf(a, 1);
    first.set_aux_number(77);
    first.set_aux_text("kept");
    WriteList({first, InfoOf(a, 2), InfoOf(b, 3)});

    KVSeedsManager store(SeedsPath());
    store.Load();
    EXPECT_EQ(store.SeedCount(), 3);
    auto dups = store.DuplicateListView();
    ASSERT_EQ(dups.size(), 1u);
    EXPECT_EQ(dups[0].task.client_value(), 2);
    EXPECT_FALSE(dups[0].started);

    // The keeper starts both list entries; the duplicate is never started.
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto list = store.SeedListView();
            return list.size() == 2 && list[0].started && list[1].started;
        },
        30s));
    EXPECT_EQ(Keys(store.SeedListView()), (std::vector<std::string>{a.key, b.key}));
    EXPECT_FALSE(store.DuplicateListView()[0].started);

    pb::KVSeeds saved = ReadBack(SeedsPath());
    ASSERT_EQ(saved.seeds_size(), 2);
    EXPECT_EQ(saved.seeds(0).task().client_value(), 1);
    EXPECT_EQ(saved.seeds(0).aux_number(), 77u);
    EXPECT_EQ(saved.seeds(0).aux_text(), "kept");
    EXPECT_TRUE(saved.seeds(0).task().seed());
    EXPECT_TRUE(saved.seeds(0).task().start());
    EXPECT_EQ(saved.seeds(1).task().client_value(), 3);
}

TEST_F(SeedStoreTest, AddSeedWithKnownKeyGoesToFrontOfDuplicates) {
    Torrent a = MakeSeed("a");
    Torrent b = MakeSeed("b");
    KVSeedsManager store(SeedsPath());
    AddStartedSeed(store, a, 1);
    AddStartedSeed(store, b, 2);
    EXPECT_EQ(Keys(store.SeedListView()), (std::vector<std::string>{b.key, a.key}));

    AddStartedSeed(store, a, 3);  // known, not first in the list
    AddStartedSeed(store, b, 4);  // known, first in the list
    EXPECT_EQ(Keys(store.SeedListView()), (std::vector<std::string>{b.key, a.key}));
    auto dups = store.DuplicateListView();
    ASSERT_EQ(dups.size(), 2u);
    EXPECT_EQ(dups[0].task.client_value(), 4);
    EXPECT_EQ(dups[1].task.client_value(), 3);
    EXPECT_EQ(store.SeedCount(), 4);
    EXPECT_EQ(ReadBack(SeedsPath()).seeds_size(), 2);
}

// Runs the keeper over a broken seed (listed first) and a healthy one until the broken one is
// dropped; checks it was retried three times, sitting at the end of the list after each failure.
void ExpectRetriedThreeTimesThenDropped(const std::string& seeds_path, const Torrent& broken,
                                        const Torrent& healthy) {
    KVSeedsManager store(seeds_path);
    store.Load();
    // failure count -> was the broken entry last in the list whenever it carried that count
    std::map<int, bool> seen;
    bool dropped = WaitUntil(
        [&] {
            auto list = store.SeedListView();
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const auto& v) { return v.key == broken.key; });
            if (it == list.end())
                return !seen.empty();
            if (it->failures > 0) {
                bool last = it + 1 == list.end();
                auto [pos, fresh] = seen.emplace(it->failures, last);
                if (!fresh)
                    pos->second = pos->second && last;
            }
            return false;
        },
        120s, 5ms);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(seen, (std::map<int, bool>{{1, true}, {2, true}, {3, true}}));
    auto list = store.SeedListView();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].key, healthy.key);
    EXPECT_TRUE(list[0].started);
    pb::KVSeeds saved;
    ASSERT_TRUE(ReadSeedFile(seeds_path, saved));
    ASSERT_EQ(saved.seeds_size(), 1);
    EXPECT_EQ(saved.seeds(0).task().save_path(), healthy.save_path);
}

TEST_F(SeedStoreTest, SeedWithMissingDataIsRetriedThreeTimesThenDropped) {
    Torrent broken = MakeSeed("broken", /*with_data=*/false);
    Torrent healthy = MakeSeed("healthy");
    WriteList({InfoOf(broken), InfoOf(healthy)});
    ExpectRetriedThreeTimesThenDropped(SeedsPath(), broken, healthy);
}

TEST_F(SeedStoreTest, SeedWhoseStorageFailsIsRetriedThreeTimesThenDropped) {
    Torrent broken = MakeSeed("broken", /*with_data=*/false);
    // A file where the save directory should be: the engine cannot reach the data at all.
    fs::remove_all(broken.save_path);
    ::TQ::testing::WriteFile(broken.save_path, "not a directory");
    Torrent healthy = MakeSeed("healthy");
    WriteList({InfoOf(broken), InfoOf(healthy)});
    ExpectRetriedThreeTimesThenDropped(SeedsPath(), broken, healthy);
}

// The tracker's policy and the seeding figures come through the status filter; the engine task,
// its limits and the list are real.
struct FakeFigures {
    std::mutex m;
    int policy = 0;
    std::int64_t seeding_time = 0;
    std::int64_t ratio = 0;
    void Apply(TaskStatusRecord& r) {
        std::lock_guard<std::mutex> g(m);
        r.seed_speed_policy = policy;
        r.seeding_time = static_cast<std::int32_t>(seeding_time);
        r.total_wanted = 1000;
        r.all_time_upload = ratio * 1000;
    }
    void Set(int p, std::int64_t t, std::int64_t q) {
        std::lock_guard<std::mutex> g(m);
        policy = p;
        seeding_time = t;
        ratio = q;
    }
};

TEST_F(SeedStoreTest, TrackerPolicyThrottlesOnceThenFallsBackToLocalRule) {
    Torrent t = MakeSeed("a");
    FakeFigures figures;
    KVSeedsManager store(SeedsPath());
    store.SetStatusFilterForTesting(
        [&](const std::string&, TaskStatusRecord& r) { figures.Apply(r); });
    figures.Set(2, 0, 0);
    AddStartedSeed(store, t);
    auto session = store.GetSession();
    auto upload_limit = [&] {
        TaskStatusRecord r{};
        EXPECT_EQ(session->GetTaskStatus(r, t.key), 0);
        return r.upload_limit;
    };
    ASSERT_TRUE(WaitUntil([&] { return upload_limit() == 51200; }, 30s));
    EXPECT_EQ(store.SeedListView()[0].mode, KeepThrottled);

    // Policy 2 again: the mode is unchanged, so the keeper leaves the limit alone.
    pb::KVTaskCommand_TaskOption other;
    other.set_upload_limit(1000);
    ASSERT_EQ(session->SetTaskOption(t.key, other), 0);
    ASSERT_TRUE(CheckedAgain(store));
    EXPECT_EQ(upload_limit(), 1000);

    // No policy from the tracker: a young seed is kept unthrottled.
    figures.Set(0, 100, 0);
    store.CheckAllSeeds();
    ASSERT_TRUE(WaitUntil([&] { return upload_limit() == 0; }, 30s));
    EXPECT_EQ(store.SeedListView()[0].mode, KeepUnlimited);

    // Old enough and shared three times over: released from the list, the task keeps running.
    figures.Set(0, 21601, 3);
    store.CheckAllSeeds();
    ASSERT_TRUE(WaitUntil([&] { return store.SeedCount() == 0; }, 30s));
    TaskStatusRecord r{};
    EXPECT_EQ(session->GetTaskStatus(r, t.key), 0);
    EXPECT_EQ(ReadBack(SeedsPath()).seeds_size(), 0);
}

TEST_F(SeedStoreTest, RatioTwoReleasesOnlyWhenDuplicatesExist) {
    Torrent t = MakeSeed("a");
    FakeFigures figures;
    KVSeedsManager store(SeedsPath());
    figures.Set(0, 21601, 2);
    store.SetStatusFilterForTesting(
        [&](const std::string&, TaskStatusRecord& r) { figures.Apply(r); });
    AddStartedSeed(store, t);
    ASSERT_TRUE(WaitUntil([&] { return store.SeedListView()[0].mode == KeepUnlimited; }, 30s));
    ASSERT_TRUE(CheckedAgain(store));
    EXPECT_EQ(store.SeedListView().size(), 1u);

    AddStartedSeed(store, t, 9);  // now a duplicate exists
    ASSERT_TRUE(WaitUntil([&] { return store.SeedListView().empty(); }, 30s));
    EXPECT_EQ(store.SeedCount(), 1) << "the duplicate stays";
}

TEST_F(SeedStoreTest, SurplusSeedsAreStoppedFromTheBack) {
    std::vector<Torrent> ts;
    KVSeedsManager store(SeedsPath());
    for (const char* name : {"a", "b", "c", "d"}) {
        ts.push_back(MakeSeed(name));
        AddStartedSeed(store, ts.back());
    }
    // The newest seed is first: d, c, b, a.
    const std::vector<std::string> order{ts[3].key, ts[2].key, ts[1].key, ts[0].key};
    ASSERT_TRUE(CheckedAgain(store));
    ASSERT_EQ(Keys(store.SeedListView()), order);

    store.SetMaxActiveSeeds(2);
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto list = store.SeedListView();
            return !list[2].started && !list[3].started;
        },
        30s));
    ASSERT_TRUE(CheckedAgain(store));
    auto list = store.SeedListView();
    EXPECT_EQ(Keys(list), order);
    EXPECT_TRUE(list[0].started);
    EXPECT_TRUE(list[1].started);
    EXPECT_FALSE(list[2].started);
    EXPECT_FALSE(list[3].started);
    auto session = store.GetSession();
    TaskStatusRecord r{};
    EXPECT_EQ(session->GetTaskStatus(r, ts[1].key), pb::NO_TASK);
    EXPECT_EQ(session->GetTaskStatus(r, ts[3].key), 0);
    EXPECT_EQ(ReadBack(SeedsPath()).seeds_size(), 4);

    // Raising the maximum starts them again, front to back.
    store.SetMaxActiveSeeds(3);
    ASSERT_TRUE(WaitUntil([&] { return store.SeedListView()[2].started; }, 30s));
    ASSERT_TRUE(CheckedAgain(store));
    EXPECT_FALSE(store.SeedListView()[3].started);
}

// A negative maximum reads as 0: every started seed is stopped, and INT_MIN does not overflow
// the surplus count.
TEST_F(SeedStoreTest, NegativeMaximumStopsEverySeed) {
    for (int max : {-1, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(max);
        TempDir case_dir;
        KVSeedsManager store(case_dir / "seeds.pb");
        const Torrent a = MakeSeed("a" + std::to_string(max));
        const Torrent b = MakeSeed("b" + std::to_string(max));
        AddStartedSeed(store, a);
        AddStartedSeed(store, b);
        store.SetMaxActiveSeeds(max);
        EXPECT_EQ(store.MaxActiveSeeds(), 0);
        ASSERT_TRUE(WaitUntil(
            [&] {
                auto list = store.SeedListView();
                return !list[0].started && !list[1].started;
            },
            30s));
        EXPECT_EQ(store.SeedListView().size(), 2u) << "stopped, not dropped";
    }
}

// An exception in a pass (here from the status check) ends that pass, not the keeper or the
// process.
TEST_F(SeedStoreTest, KeeperOutlivesAPassThatThrows) {
    const Torrent a = MakeSeed("a");
    std::atomic<int> throws{0};
    KVSeedsManager store(SeedsPath());
    store.SetStatusFilterForTesting([&](const std::string&, TaskStatusRecord&) {
        if (throws.fetch_add(1) < 2)
            throw std::bad_alloc();
    });
    AddStartedSeed(store, a);
    ASSERT_TRUE(WaitUntil(
        [&] {
            store.CheckAllSeeds();
            return throws.load() >= 4;
        },
        30s, 100ms));
    EXPECT_TRUE(store.KeeperRunning());
    EXPECT_TRUE(store.SeedListView()[0].started);
}

// A daemon killed between writing a temporary and renaming it leaves the temporary behind; the
// next start removes it, but not one of a writer that still runs nor anyone else's file.
TEST_F(SeedStoreTest, LoadRemovesTemporariesOfDeadWriters) {
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string stale = SeedsPath() + ".rrz-tmp-" + std::to_string(dead) + "-a1b2c3d4";
    const std::string own = SeedsPath() + ".rrz-tmp-" + std::to_string(::getpid()) + "-00000000";
    const std::string living = SeedsPath() + ".rrz-tmp-1-e5f6a7b8";  // init never ends
    const std::string other = dir / "seeds.pb.bak";
    for (const std::string& f : {stale, own, living, other})
        ::TQ::testing::WriteFile(f, "partial");
    WriteList({InfoOf(MakeSeed("a"))});

    KVSeedsManager store(SeedsPath());
    store.Load();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(own)) << "a predecessor with this pid";
    EXPECT_TRUE(fs::exists(living));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(store.SeedListView().size(), 1u);
}

TEST_F(SeedStoreTest, ReadOnlySeedFileIsRewritten) {
    Torrent a = MakeSeed("a");
    Torrent b = MakeSeed("b");
    WriteList({InfoOf(a)});
    ASSERT_EQ(::chmod(SeedsPath().c_str(), 0444), 0);

    KVSeedsManager store(SeedsPath());
    store.Load();
    AddStartedSeed(store, b);
    struct stat st {};
    ASSERT_EQ(::stat(SeedsPath().c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    pb::KVSeeds saved = ReadBack(SeedsPath());
    ASSERT_EQ(saved.seeds_size(), 2);
    EXPECT_EQ(saved.seeds(0).task().save_path(), b.save_path);
}

TEST_F(SeedStoreTest, RemoveSeedsStopsAndDropsEveryEntryOfTheSeed) {
    Torrent a = MakeSeed("a");
    Torrent b = MakeSeed("b");
    KVSeedsManager store(SeedsPath());
    AddStartedSeed(store, a);
    AddStartedSeed(store, b);
    AddStartedSeed(store, a, 5);
    auto session = store.GetSession();

    EXPECT_TRUE(store.RemoveSeeds(ParamOf(a), false, false));
    EXPECT_EQ(Keys(store.SeedListView()), (std::vector<std::string>{b.key}));
    EXPECT_TRUE(store.DuplicateListView().empty());
    TaskStatusRecord r{};
    EXPECT_EQ(session->GetTaskStatus(r, a.key), pb::NO_TASK);
    EXPECT_TRUE(fs::exists(a.save_path + "/a.bin")) << "data kept without the flag";
    EXPECT_EQ(ReadBack(SeedsPath()).seeds_size(), 1);

    EXPECT_FALSE(store.RemoveSeeds(ParamOf(a), false, false));
    pb::KVTaskParam other_path = ParamOf(b);
    other_path.set_resume_path(dir / "b.resume");
    EXPECT_FALSE(store.RemoveSeeds(other_path, false, false)) << "all three paths must match";
}

TEST_F(SeedStoreTest, UploadTotalsCountGrowthSinceTheBaseline) {
    Torrent a = MakeSeed("a");
    Torrent b = MakeSeed("b");
    std::mutex m;
    std::map<std::string, std::int64_t> uploaded{{a.key, 500}, {b.key, 0}};
    KVSeedsManager store(SeedsPath());
    store.SetStatusFilterForTesting([&](const std::string& key, TaskStatusRecord& r) {
        std::lock_guard<std::mutex> g(m);
        r.total_payload_upload = uploaded[key];
    });
    AddStartedSeed(store, a);
    AddStartedSeed(store, b);
    store.BeginUploadTracking();
    ASSERT_TRUE(CheckedAgain(store));
    {
        std::lock_guard<std::mutex> g(m);
        uploaded[a.key] = 1500;
    }
    // No pass has seen the growth: the collection reads the seeds itself.
    store.CollectUploadTotals();
    EXPECT_EQ(store.UploadTotal(), 1000);
    EXPECT_EQ(store.JoinCount(), 1);

    // Collected again without tracking: the same figures, no new read.
    {
        std::lock_guard<std::mutex> g(m);
        uploaded[a.key] = 2500;
    }
    store.CollectUploadTotals();
    EXPECT_EQ(store.UploadTotal(), 1000);
}

// Between full passes the keeper learns of a seed's change from the engine's own reports, with
// nobody asking it to look: a seed whose policy says release goes, a seed whose task was stopped
// behind the keeper's back is dropped after its retries, and the next one starts in its place.
TEST_F(SeedStoreTest, EngineReportedChangeMakesRoomForTheNextSeed) {
    struct Case {
        const char* name;
        // makes the change to seed `key`: through the figures the keeper sees, the session, or both
        std::function<void(KVBTSession& session, const std::string& key, std::atomic<int>& policy)>
            change;
    };
    const std::array<Case, 2> cases{{
        {"policy says release",
         [](KVBTSession& session, const std::string& key, std::atomic<int>& policy) {
             policy = Release;
             // a change the engine reports as a state update
             pb::KVTaskCommand_TaskOption limit;
             limit.set_upload_limit(4096);
             ASSERT_EQ(session.SetTaskOption(key, limit), 0);
         }},
        {"task stopped by a client",
         [](KVBTSession& session, const std::string& key, std::atomic<int>&) {
             ASSERT_EQ(session.StopTask(key, pb::KVTaskCommand_StopOption()), 0);
         }},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir case_dir;
        const Torrent a = MakeSeed(std::string("a-") + c.name);
        const Torrent b = MakeSeed(std::string("b-") + c.name);
        std::atomic<int> policy_of_a{0};
        KVSeedsManager store(case_dir / "seeds.pb");
        store.SetStatusFilterForTesting([&](const std::string& key, TaskStatusRecord& r) {
            if (key == a.key)
                r.seed_speed_policy = policy_of_a.load();
        });
        store.SetMaxActiveSeeds(1);
        AddStartedSeed(store, b);
        AddStartedSeed(store, a);  // first in the list: b is the surplus
        ASSERT_TRUE(WaitUntil(
            [&] {
                auto list = store.SeedListView();
                return list.size() == 2 && list[0].started && !list[1].started;
            },
            30s));
        ASSERT_TRUE(WaitIdle(store));

        c.change(*store.GetSession(), a.key, policy_of_a);
        ASSERT_TRUE(WaitUntil(
            [&] {
                auto list = store.SeedListView();
                return list.size() == 1 && list[0].key == b.key && list[0].started;
            },
            30s));
        EXPECT_EQ(ReadBack(case_dir / "seeds.pb").seeds_size(), 1);
    }
}

// Nothing in the engine reports that seeding time passed a threshold: the keeper reads the seeds
// again when it can have, by itself.
TEST_F(SeedStoreTest, SeedPassingTheLongThresholdIsReleasedUnasked) {
    Torrent t = MakeSeed("a");
    KVSeedsManager store(SeedsPath());
    // Far enough below the threshold that the engine's reports of a starting task are over when
    // it is passed.
    const auto start = std::chrono::steady_clock::now();
    store.SetStatusFilterForTesting([start](const std::string&, TaskStatusRecord& r) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - start);
        r.seeding_time = static_cast<std::int32_t>(259200 - 15 + elapsed.count());
        r.total_wanted = 1000;
        r.all_time_upload = 0;
    });
    AddStartedSeed(store, t);
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto list = store.SeedListView();
            return !list.empty() && list[0].mode == KeepUnlimited;
        },
        30s));
    ASSERT_TRUE(WaitUntil([&] { return store.SeedCount() == 0; }, 120s));
}

}  // namespace
}  // namespace TQ
