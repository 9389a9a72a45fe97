// The engine wrapper against real peers and servers on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/stack_allocator.hpp>
#include <libtorrent/torrent_info.hpp>

#include "HeldWrites.h"
#include "KVBTSession.h"
#include "KVBTSessionProbe.h"
#include "Net.h"
#include "RecordingTracker.h"
#include "Servers.h"
#include "TempDir.h"
#include "TorrentMaker.h"

namespace fs = std::filesystem;

namespace TQ {

namespace {

using ORBIVEX_NAMESPACE::KVTaskCommand_StopOption;
using ORBIVEX_NAMESPACE::KVTaskParam;
using ORBIVEX_NAMESPACE::KVTorrentInfo;
using testing::ReadFile;
using testing::TempDir;
using testing::WaitUntil;
using testing::WriteFile;
using namespace std::chrono_literals;

// Upper bounds only: a wait ends as soon as its condition holds. Transfers from a real peer or
// server get the longer one.
constexpr auto kTransferTimeout = 120s;
constexpr auto kEventTimeout = 30s;

// Paths below the content directory. The tests use the positions: entry 0 is the torrent's first
// file, the one a task name renames, and entry 1 is the file watched to see whether data was
// deleted.
const std::vector<std::string> kFiles = {"multi/a.bin", "multi/sub/b.bin", "multi/c.txt"};

// A socket listening on 127.0.0.1 that never accepts: connections complete in the kernel and
// then hear nothing.
class LoopbackListener {
public:
    // The address keeps port 0, so the kernel picks a free port and getsockname reads it back. The
    // calls are chained so that the first failure skips the others. A failure is recorded in the
    // running test, but the constructor still finishes.
    LoopbackListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        }
        port_ = ntohs(addr.sin_port);
    }
    // `fd_` is negative when no socket could be made, and then there is nothing to close.
    ~LoopbackListener() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Fixture with a content tree, a torrent made from it and helpers to start sessions, fill task
// parameters and look at results. Tests usually add a task, poll its status with WaitUntil, and
// then compare files with `content_` or ask the engine directly through KVBTSessionProbe. Codes
// seen throughout are 0 for success, 3002 for a task that exists already and 3004 for an unknown
// key.
class BTSessionTest : public ::testing::Test {
protected:
    // Three files of 200000, 1000000 and 10 bytes make the 1200010 bytes that tests expect as the
    // total. The web seed inside the torrent file points at a port where nothing is expected to
    // answer, so a test can tell it apart from the seeds a task brings.
    void SetUp() override {
        fs::create_directories(content_ + "/multi/sub");
        testing::WriteRandomFile(content_ + "/multi/a.bin", 200000, 1);
        testing::WriteRandomFile(content_ + "/multi/sub/b.bin", 1000000, 2);
        WriteFile(content_ + "/multi/c.txt", "0123456789");
        torrent_ = testing::MakeTorrent(content_ + "/multi", dir_ / "multi.torrent", {},
                                        {"http://127.0.0.1:1/from-file/"}, 32768);
    }

    // Starts a session bound to a free loopback port, with ten more ports as room to move. Peer
    // discovery and port mapping are switched off so that peers come only from what a test sets
    // up. Settings and tracker hosts travel through the environment, which is written before the
    // session is built; a test that wants built-in trackers must fill `trackers_env_` before
    // calling this.
    std::unique_ptr<KVBTSession> StartSession(std::string extra = "") {
        uint16_t port = testing::FreeTcpPort();
        std::string settings =
            "enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false,"
            "listen_interfaces=127.0.0.1:" +
            std::to_string(port);
        // `extra` is a further name=value pair joined by a comma, for example
        // "alert_queue_size=8".
        if (!extra.empty())
            settings += "," + extra;
        ::setenv("RERERIDAZE_ENGINE_SETTINGS", settings.c_str(), 1);
        ::setenv("RERERIDAZE_TRACKERS", trackers_env_.c_str(), 1);
        return std::make_unique<KVBTSession>("1.1.1.117", port, port + 10);
    }

    // Sets the two paths and leaves the other fields absent. An empty `torrent` selects the
    // fixture's own torrent file.
    KVTaskParam Param(const std::string& save, const std::string& torrent = "") {
        KVTaskParam p;
        p.set_torrent_path(torrent.empty() ? torrent_.path : torrent);
        p.set_save_path(save);
        return p;
    }

    // The same torrent (same info-hash) announcing to url, for the seeding peer.
    std::string AnnouncingTorrent(const std::string& url) {
        // The info-hash covers only the info dictionary. The tracker and the web seeds lie outside
        // it, so the hash matches `torrent_` as long as the content and the piece size of 32768
        // are the same as in SetUp.
        return testing::MakeTorrent(content_ + "/multi", dir_ / "announcing.torrent", {url}, {},
                                    32768)
            .path;
    }

    // Gives a test a torrent file it may lose: stopping, clearing or replacing a task can delete
    // the file it was added from, and `torrent_` has to survive for later adds. copy_file throws
    // if the name is already taken, so names must differ within a test.
    std::string CopyOf(const std::string& torrent, const std::string& name) {
        fs::copy_file(torrent, dir_ / name);
        return dir_ / name;
    }

    // A save directory that already holds the complete data.
    std::string CompleteSaveDir(const std::string& name) {
        std::string save = dir_ / name;
        fs::create_directories(save);
        // Copies to "multi" below the save directory, because the torrent's paths begin with that
        // folder.
        fs::copy(content_ + "/multi", save + "/multi", fs::copy_options::recursive);
        return save;
    }

    // For tasks that must exist. A failed lookup is recorded but does not end the test, and the
    // caller then gets the zeroed record.
    static TaskStatusRecord Status(KVBTSession& s, const std::string& key) {
        TaskStatusRecord r{};
        EXPECT_EQ(s.GetTaskStatus(r, key), 0);
        return r;
    }

    // What a failed wait saw last.
    static std::string Describe(KVBTSession& s, const std::string& key) {
        // Streamed into assertions, so this second lookup runs only after a wait has failed.
        TaskStatusRecord r{};
        if (s.GetTaskStatus(r, key) != 0)
            return "no task";
        return "state " + std::to_string(r.state) + " done " + std::to_string(r.total_wanted_done) +
               "/" + std::to_string(r.total_wanted) + " peers " + std::to_string(r.num_peers) +
               " listed " + std::to_string(r.list_peers) + " tracker '" + r.current_tracker +
               "' max_tracker_peers " + std::to_string(r.max_tracker_peers) + " tracker error '" +
               r.tracker_error_text + "' error '" + r.error_text + "'";
    }

    // The check on total_wanted rejects a record that has no sizes yet, where 0 done of 0 wanted
    // would look complete. Both states 4 and 5 count as complete.
    static bool Complete(KVBTSession& s, const std::string& key) {
        TaskStatusRecord r{};
        return s.GetTaskStatus(r, key) == 0 && r.total_wanted > 0 &&
               r.total_wanted_done == r.total_wanted && (r.state == 4 || r.state == 5);
    }

    // Compares contents and not only sizes, so a file that was allocated but not filled does not
    // pass.
    bool SameFiles(const std::string& save) {
        for (const std::string& f : kFiles) {
            if (ReadFile(save + "/" + f) != ReadFile(content_ + "/" + f))
                return false;
        }
        return true;
    }

    // Asks the engine and not the wrapper. The two differ during a graceful stop, when the wrapper
    // already answers 3004 while the torrent is still in the engine.
    static bool InEngine(KVBTSession& s, const std::string& hex) {
        lt::sha1_hash h;
        for (int i = 0; i < 20; ++i) {
            // Two hex digits make one byte: for i = 3 the digits at positions 6 and 7 are read,
            // and "ff" becomes 255 before the cast.
            h[i] = static_cast<char>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
        }
        return KVBTSessionProbe::Engine(s).find_torrent(h).is_valid();
    }

    static bool Exists(const std::string& p) { return fs::exists(p); }

    // Comes first because `content_` is built from it during construction.
    TempDir dir_{"rrz-engine"};
    std::string content_ = dir_ / "content";
    // Comma-separated hosts that StartSession passes on as the built-in trackers; empty unless a
    // test fills it.
    std::string trackers_env_;
    testing::MadeTorrent torrent_;

    // Adds `param` and waits until the task's status carries an error code and text.
    void AddAndWaitForError(KVBTSession& session, KVTaskParam& param, TaskStatusRecord& r) {
        // `r` holds the last status read and is what the caller checks. The assertions return from
        // this helper only, so callers have to test HasFatalFailure before using `r`.
        std::string key, error;
        ASSERT_EQ(session.AddTask(key, param, error, nullptr), 0) << error;
        // the status snapshot may predate the event that set the code: wait for both
        ASSERT_TRUE(WaitUntil(
            [&] {
                return session.GetTaskStatus(r, key) == 0 && r.error_code != 0 && r.error_text[0];
            },
            kEventTimeout))
            << Describe(session, key);
    }

    // Downloads the fixture's torrent from a web seed into `save` and expects the task to stop
    // with a system error of `code`.
    void ExpectSystemErrorFromWebDownload(const std::string& save, int code) {
        // Declared before the session, so the server outlives it and is still there while the
        // session shuts down.
        testing::NginxServer web(content_);
        auto session = StartSession();
        KVTaskParam param = Param(save);
        param.add_web_seeds(web.Url(""));
        TaskStatusRecord r{};
        AddAndWaitForError(*session, param, r);
        // A fatal failure inside the helper does not stop this function by itself, and `r` would
        // be meaningless.
        if (HasFatalFailure())
            return;
        // Kind 1 marks an error of the operating system, which is why `code` can be given as an
        // errno value.
        EXPECT_EQ(r.error_kind, 1);
        EXPECT_EQ(r.error_code, code) << r.error_text;
        EXPECT_EQ(r.has_error, 1);
    }
};

TEST_F(BTSessionTest, DownloadsMultiFileTorrentFromAPeer) {
    // The tracker is told which info-hash to serve. The seeder announces to it with a torrent of
    // that same hash, and the task asks the same tracker, which is how the two find one another.
    testing::OpenTracker tracker({torrent_.info_hash_hex});
    testing::Aria2Seeder seeder(AnnouncingTorrent(tracker.AnnounceUrl()), content_);
    auto session = StartSession();

    KVTaskParam param = Param(dir_ / "save");
    param.add_trackers(tracker.AnnounceUrl());
    std::string key, error;
    KVTorrentInfo info;
    ASSERT_EQ(session->AddTask(key, param, error, &info), 0) << error;

    EXPECT_EQ(key, torrent_.info_hash_hex);
    EXPECT_EQ(info.info_hash_hex(), key);
    // The raw hash has 20 bytes, while the key spells the same bytes as 40 hex digits.
    EXPECT_EQ(info.info_hash().size(), 20u);
    EXPECT_EQ(info.file_count(), 3);
    // 200000 + 1000000 + 10 bytes.
    EXPECT_EQ(info.total_size(), 1200010u);
    ASSERT_EQ(info.file_paths_size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Looks each size up by the reported path, so the check does not depend on the order of
        // files in the torrent.
        EXPECT_EQ(info.file_sizes(i), fs::file_size(content_ + "/" + info.file_paths(i)));
    }
    EXPECT_EQ(param.name(), info.file_paths(0)) << "name filled from the first file";
    // A search limited to position 0 is a test for a prefix. AddTask wrote this name back into
    // `param`, which had none.
    EXPECT_EQ(param.name().rfind("multi/", 0), 0u);
    KVTaskParam stored;
    ASSERT_EQ(session->GetTaskParam(stored, key), 0);
    // The name that was filled in is also the one kept with the task.
    EXPECT_EQ(stored.name(), param.name());

    ASSERT_TRUE(WaitUntil([&] { return Complete(*session, key); }, kTransferTimeout))
        << Describe(*session, key);
    EXPECT_TRUE(SameFiles(dir_ / "save"));
    TaskStatusRecord r = Status(*session, key);
    EXPECT_FLOAT_EQ(r.progress, 1.0f);
    EXPECT_EQ(r.total_wanted, 1200010);
    EXPECT_EQ(r.has_error, 0);
}

TEST_F(BTSessionTest, WebSeedDownloadStoresTheFirstFileUnderItsName) {
    testing::NginxServer web(content_);
    auto session = StartSession();
    KVTaskParam param = Param(dir_ / "save");
    // Only the stored path changes. The server knows the file as multi/a.bin, so the download
    // works only if the engine still requests the original path.
    param.set_name("renamed/first.bin");
    param.add_web_seeds(web.Url(""));
    std::string key, error;
    KVTorrentInfo info;
    ASSERT_EQ(session->AddTask(key, param, error, &info), 0) << error;
    EXPECT_EQ(info.file_paths(0), "renamed/first.bin");

    ASSERT_TRUE(WaitUntil([&] { return Complete(*session, key); }, kTransferTimeout))
        << Describe(*session, key);
    std::string save = dir_ / "save";
    EXPECT_EQ(ReadFile(save + "/renamed/first.bin"), ReadFile(content_ + "/" + kFiles[0]));
    // The file must not exist under its old name as well, not even as an empty leftover.
    EXPECT_FALSE(Exists(save + "/" + kFiles[0]));
    EXPECT_EQ(ReadFile(save + "/" + kFiles[1]), ReadFile(content_ + "/" + kFiles[1]));
    EXPECT_EQ(ReadFile(save + "/" + kFiles[2]), ReadFile(content_ + "/" + kFiles[2]));
    // With no peers or trackers given, the log confirms that the data came from the web server.
    EXPECT_FALSE(web.AccessLog().empty());
}

TEST_F(BTSessionTest, GracefulStopWritesResumeDataAndAReAddResumes) {
    testing::OpenTracker tracker({torrent_.info_hash_hex});
    auto seeder =
        std::make_unique<testing::Aria2Seeder>(AnnouncingTorrent(tracker.AnnounceUrl()), content_);
    auto session = StartSession();

    KVTaskParam param = Param(dir_ / "save");
    param.add_trackers(tracker.AnnounceUrl());
    param.set_resume_path(dir_ / "task.resume");
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
    ASSERT_TRUE(WaitUntil([&] { return Complete(*session, key); }, kTransferTimeout))
        << Describe(*session, key);
    // Takes away the only source of data before the task is added again.
    seeder.reset();
    // Saves made during the download may have left this file. With it gone, the one read below
    // must have been written afterwards.
    fs::remove(dir_ / "task.resume");

    // A default option requests a graceful stop: the task is gone for callers at once, while its
    // torrent stays in the engine until the resume data has been saved.
    ASSERT_EQ(session->StopTask(key, KVTaskCommand_StopOption()), 0);
    TaskStatusRecord r{};
    EXPECT_EQ(session->GetTaskStatus(r, key), 3004) << "a stopping task is not found";
    EXPECT_EQ(session->StopTask(key, KVTaskCommand_StopOption()), 3004);

    ASSERT_TRUE(WaitUntil([&] { return !InEngine(*session, key); }, kEventTimeout))
        << "the torrent leaves the engine after its resume data is saved";
    std::string resume = ReadFile(dir_ / "task.resume");
    ASSERT_FALSE(resume.empty());
    lt::error_code ec;
    // The resume file is a bencoded dictionary with one extra entry, "task_param", that holds the
    // serialized parameters of the task. The entry is a byte string, so it is copied out before
    // parsing.
    lt::bdecode_node root = lt::bdecode(resume, ec);
    ASSERT_FALSE(ec) << ec.message();
    KVTaskParam saved;
    ASSERT_TRUE(saved.ParseFromString(std::string(root.dict_find_string_value("task_param"))));
    EXPECT_EQ(saved.save_path(), param.save_path());
    EXPECT_EQ(saved.name(), param.name());
    EXPECT_TRUE(SameFiles(dir_ / "save")) << "files kept";

    // no peer any more: only the resume data can make it complete
    ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
    ASSERT_TRUE(WaitUntil([&] { return Complete(*session, key); }, kEventTimeout));
    r = Status(*session, key);
    // Nothing was downloaded in this run, so the completeness comes from the files and the resume
    // data alone.
    EXPECT_EQ(r.total_payload_download, 0);
    EXPECT_EQ(r.state, 5);
}

// The engine marks an active torrent dirty on every tick. Status polls keep the resume file
// current from that mark, but at most once per interval, not once per poll.
TEST_F(BTSessionTest, StatusPollsSaveResumeDataOncePerInterval) {
    auto session = StartSession();
    const std::string resume = dir_ / "poll.resume";
    KVTaskParam param = Param(CompleteSaveDir("save"));
    param.set_resume_path(resume);
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
    ASSERT_TRUE(WaitUntil([&] { return Complete(*session, key); }, kEventTimeout));

    // Each save replaces the file, so the file's inode changes with every save.
    auto inode = [&]() -> ino_t {
        // Zero stands for no file, so a missing file is not mistaken for a saved one.
        struct stat st {};
        return ::stat(resume.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    // Without polls, the saves of the check and the completion die down.
    ino_t last = 0;
    // Quiet means that two looks one second apart see the same existing file. The first look
    // cannot succeed because `last` starts at 0. Afterwards `last` holds the inode that the
    // counting below starts from.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const ino_t now = inode();
            const bool quiet = now != 0 && now == last;
            last = now;
            return quiet;
        },
        kEventTimeout, 1s));
    lt::torrent_handle h = KVBTSessionProbe::Handle(*session, key);
    // Reads the flag from the engine handle, because a poll through GetTaskStatus could itself
    // start a save and disturb the count.
    ASSERT_TRUE(WaitUntil([&] { return h.status().need_save_resume; }, kEventTimeout));

    // The polls while waiting for completion used up the interval; now it has passed.
    KVBTSessionProbe::AgePollSave(*session, key, 31s);
    int saves = 0;
    // Counts a change to a new existing file and makes it the next baseline, so looking again at
    // the same file adds nothing.
    auto count_saves = [&] {
        const ino_t now = inode();
        if (now != 0 && now != last) {
            ++saves;
            last = now;
        }
    };
    // Thirty polls 100 ms apart take about three seconds. A save per poll would push the count
    // well above one.
    for (int i = 0; i < 30; ++i) {
        TaskStatusRecord r{};
        ASSERT_EQ(session->GetTaskStatus(r, key), 0);
        std::this_thread::sleep_for(100ms);
        count_saves();
    }
    // The save started by a poll reaches the disk later, so it may land after the loop. This wait
    // looks only at the file and sends no further polls that could cause another save.
    EXPECT_TRUE(WaitUntil(
        [&] {
            count_saves();
            return saves > 0;
        },
        5s))
        << "a poll after the interval saves";
    EXPECT_EQ(saves, 1) << "thirty polls, one save";
}

TEST_F(BTSessionTest, StopVariants) {
    // The flags describe the stop request, and the last two say what must remain. meta_kept covers
    // both the resume file and the torrent file.
    struct Case {
        const char* what;
        bool resume_path;
        bool delete_meta, delete_data, immediate;
        bool data_kept, meta_kept;
    };
    const Case cases[] = {
        {"no resume path: removed at once", false, false, false, false, true, true},
        {"immediate keeps the files", true, false, false, true, true, true},
        {"delete everything", true, true, true, true, false, false},
        {"delete data only", true, false, true, false, false, true},
    };
    auto session = StartSession();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string save = CompleteSaveDir("save" + std::to_string(n));
        std::string torrent = CopyOf(torrent_.path, "t" + std::to_string(n) + ".torrent");
        // The counter moves on here, after the three names of this case have used the same number.
        std::string resume = dir_ / ("r" + std::to_string(n++) + ".resume");
        // Written in every case, also when the task is not told about it. In the first case it
        // therefore has to survive, since the task has no resume path.
        WriteFile(resume, "not resume data");
        KVTaskParam param = Param(save, torrent);
        if (c.resume_path)
            param.set_resume_path(resume);
        std::string key, error;
        ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;

        KVTaskCommand_StopOption option;
        option.set_delete_meta_files(c.delete_meta);
        option.set_delete_data(c.delete_data);
        option.set_immediate(c.immediate);
        ASSERT_EQ(session->StopTask(key, option), 0);
        // Asked directly after the stop and without a wait, so the removal must already be in
        // effect. That also holds for the last case, which is not immediate but deletes the data:
        // it must not wait for resume data either.
        EXPECT_FALSE(InEngine(*session, key)) << "removed without waiting for resume data";
        if (c.data_kept) {
            EXPECT_TRUE(SameFiles(save));
        } else {
            // The engine deletes data files on its own time, so their disappearance is waited for.
            // The resume and torrent files below are checked at once.
            EXPECT_TRUE(WaitUntil([&] { return !Exists(save + "/" + kFiles[1]); }, kEventTimeout));
        }
        EXPECT_EQ(Exists(resume), c.meta_kept);
        EXPECT_EQ(Exists(torrent), c.meta_kept);
    }
}

TEST_F(BTSessionTest, AddTaskRejectsTorrentsThatDoNotLoad) {
    WriteFile(dir_ / "garbage.torrent", "this is not bencoded");
    WriteFile(dir_ / "empty.torrent", "");
    // This is valid bencoding, a dictionary with foo = 1, but it has no info dictionary. It fails
    // later in loading than the file that is not bencoded.
    WriteFile(dir_ / "dict.torrent", "d3:fooi1ee");
    const std::string paths[] = {dir_ / "missing.torrent", dir_ / "garbage.torrent",
                                 dir_ / "empty.torrent", dir_ / "dict.torrent"};
    auto session = StartSession();
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        lt::error_code ec;
        // Loading the file directly yields the message to expect, so the test does not spell out
        // the library's wording.
        lt::torrent_info probe(path, ec);
        ASSERT_TRUE(ec);
        KVTaskParam param = Param(dir_ / "save", path);
        std::string key, error;
        EXPECT_EQ(session->AddTask(key, param, error, nullptr), 3001);
        EXPECT_EQ(error, ec.message());
        // A rejected add must not hand out a key that the caller could go on to use.
        EXPECT_TRUE(key.empty());
    }
    TaskStatusRecord r{};
    EXPECT_EQ(session->GetTaskStatus(r, std::string(40, '0')), 3004);
}

TEST_F(BTSessionTest, EngineRefusalAnswersAddFailedWithItsMessage) {
    auto session = StartSession();
    lt::error_code ec;
    lt::add_torrent_params direct;
    direct.ti = std::make_shared<lt::torrent_info>(torrent_.path, ec);
    direct.save_path = dir_ / "elsewhere";
    // Assigned, not added to the defaults, so the torrent is not auto-managed and the engine does
    // not start it.
    direct.flags = lt::torrent_flags::paused;
    // Added behind the wrapper's back: the wrapper knows no such task and goes ahead, and it is
    // the engine that refuses the duplicate.
    KVBTSessionProbe::Engine(*session).add_torrent(direct);

    KVTaskParam param = Param(dir_ / "save");
    std::string key, error;
    EXPECT_EQ(session->AddTask(key, param, error, nullptr), 3003);
    EXPECT_EQ(error, lt::error_code(lt::errors::duplicate_torrent).message());
    TaskStatusRecord r{};
    // The failed add must not leave a record behind. The torrent itself is still in the engine,
    // added directly.
    EXPECT_EQ(session->GetTaskStatus(r, torrent_.info_hash_hex), 3004);
}

// A resume file left by another torrent must not make this one look complete.
TEST_F(BTSessionTest, ResumeDataOfAnotherTorrentIsIgnored) {
    auto session = StartSession();
    KVTaskParam first = Param(CompleteSaveDir("save1"));
    first.set_resume_path(dir_ / "shared.resume");
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, first, error, nullptr), 0) << error;
    ASSERT_TRUE(WaitUntil([&] { return Complete(*session, key); }, kEventTimeout));
    // Without this graceful stop the shared resume file might not describe a finished torrent,
    // which is the misleading content this test needs.
    ASSERT_EQ(session->StopTask(key, {}), 0);
    ASSERT_TRUE(WaitUntil([&] { return !InEngine(*session, key); }, kEventTimeout));

    // same layout and sizes, other bytes: another info-hash with the same piece count
    std::string other = dir_ / "other";
    fs::create_directories(other + "/multi/sub");
    testing::WriteRandomFile(other + "/multi/a.bin", 200000, 11);
    testing::WriteRandomFile(other + "/multi/sub/b.bin", 1000000, 12);
    WriteFile(other + "/multi/c.txt", "9876543210");
    testing::MadeTorrent made =
        testing::MakeTorrent(other + "/multi", dir_ / "other.torrent", {}, {}, 32768);
    // files of the right sizes, so only the pieces the resume data claims could make it "done"
    for (const std::string& f : kFiles) {
        fs::create_directories(fs::path(dir_ / ("save2/" + f)).parent_path());
        // Sparse files read as zeros, so their sizes fit while their bytes do not match the
        // torrent's piece hashes.
        testing::WriteSparseFile(dir_ / ("save2/" + f), fs::file_size(other + "/" + f));
    }
    KVTaskParam second = Param(dir_ / "save2", made.path);
    second.set_resume_path(dir_ / "shared.resume");
    std::string key2;
    ASSERT_EQ(session->AddTask(key2, second, error, nullptr), 0) << error;
    TaskStatusRecord r{};
    // Waits for state 3 before looking at the amount done; earlier a zero could simply mean that
    // the files had not been looked at yet.
    ASSERT_TRUE(WaitUntil([&] { return session->GetTaskStatus(r, key2) == 0 && r.state == 3; },
                          kEventTimeout))
        << Describe(*session, key2);
    EXPECT_EQ(r.total_wanted_done, 0);
}

TEST_F(BTSessionTest, SameTorrentAndSavePathRefreshesWebSeedsAndTrackers) {
    auto session = StartSession();
    KVTaskParam first = Param(dir_ / "save");
    // The task is added stopped, so its seeds and trackers can be compared without traffic to
    // these addresses.
    first.set_start(false);
    first.add_web_seeds("http://127.0.0.1:1/one/");
    first.add_trackers("http://127.0.0.1:1/announce?first");
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, first, error, nullptr), 0) << error;
    lt::torrent_handle h = KVBTSessionProbe::Handle(*session, key);
    EXPECT_EQ(h.url_seeds(), std::set<std::string>{"http://127.0.0.1:1/one/"})
        << "the torrent file's url-list is replaced";
    ASSERT_EQ(h.trackers().size(), 1u);
    // Trackers of a task go to tier 3, behind the built-in ones, which use tiers 0 and 1.
    EXPECT_EQ(h.trackers()[0].tier, 3);

    // `start` is left absent here. The check at the end shows that the stored false is not
    // overwritten.
    KVTaskParam again = Param(dir_ / "save");
    again.add_web_seeds("http://127.0.0.1:1/two/");
    again.add_trackers("http://127.0.0.1:2/announce");
    again.add_trackers("http://127.0.0.1:3/announce");
    std::string key2;
    KVTorrentInfo info;
    // 3002 is the answer for a refresh. Key and torrent info are filled in as for a new task, so a
    // caller can carry on with either result.
    EXPECT_EQ(session->AddTask(key2, again, error, &info), 3002);
    EXPECT_EQ(key2, key);
    EXPECT_EQ(info.info_hash_hex(), key);
    EXPECT_EQ(info.file_count(), 3);
    // The new list replaces the old one and is not merged with it; the trackers below follow the
    // same rule.
    EXPECT_EQ(h.url_seeds(), std::set<std::string>{"http://127.0.0.1:1/two/"});
    std::vector<lt::announce_entry> trackers = h.trackers();
    ASSERT_EQ(trackers.size(), 2u);
    EXPECT_EQ(trackers[0].url, "http://127.0.0.1:2/announce");
    EXPECT_EQ(trackers[1].url, "http://127.0.0.1:3/announce");
    KVTaskParam stored;
    ASSERT_EQ(session->GetTaskParam(stored, key), 0);
    EXPECT_EQ(stored.web_seeds(0), "http://127.0.0.1:1/one/") << "stored parameters unchanged";
    // Presence is checked as well, since an absent field could also read as false.
    EXPECT_TRUE(stored.has_start() && !stored.start());
}

// Counts connections and not configured URLs, so several connections to the same URL are counted
// separately.
int WebConnections(const lt::torrent_handle& h) {
    std::vector<lt::peer_info> peers;
    h.get_peer_info(peers);
    int n = 0;
    for (const auto& p : peers)
        n += p.connection_type == lt::peer_info::web_seed ? 1 : 0;
    return n;
}

// Refreshing adds the task's vip, svip and external seeds again with duplicates allowed, so each
// refresh adds another entry (and connection) for the same URL. The server never answers, so the
// connections stay open while they are counted.
TEST_F(BTSessionTest, RefreshAccumulatesWebSeedsOfTheAddedKinds) {
    // Declared before the session so that it goes on listening until the session has ended.
    LoopbackListener silent;
    auto session = StartSession();
    KVTaskParam param = Param(dir_ / "save");
    param.add_vip_web_seeds("http://127.0.0.1:" + std::to_string(silent.port()) + "/");
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
    lt::torrent_handle h = KVBTSessionProbe::Handle(*session, key);
    // The first connection has to be there before the refresh, or the count of 2 would not show
    // that the refresh added one.
    ASSERT_TRUE(WaitUntil([&] { return WebConnections(h) == 1; }, kEventTimeout));
    ASSERT_EQ(session->AddTask(key, param, error, nullptr), 3002);
    EXPECT_TRUE(WaitUntil([&] { return WebConnections(h) == 2; }, kEventTimeout))
        << WebConnections(h);
}

TEST_F(BTSessionTest, AnotherSavePathReplacesTheTaskAndItsFiles) {
    auto session = StartSession();
    std::string save1 = CompleteSaveDir("save1");
    // The two adds use separate copies of the torrent file. Replacing the task deletes the first
    // copy, and the second must survive because the new task was added from it.
    std::string t1 = CopyOf(torrent_.path, "t1.torrent");
    std::string t2 = CopyOf(torrent_.path, "t2.torrent");
    WriteFile(dir_ / "r1.resume", "old");
    KVTaskParam first = Param(save1, t1);
    first.set_resume_path(dir_ / "r1.resume");
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, first, error, nullptr), 0) << error;
    ASSERT_TRUE(WaitUntil([&] { return Complete(*session, key); }, kEventTimeout));

    // Same info-hash but another save path, so this is a replacement that answers 0 and not a
    // refresh that answers 3002.
    KVTaskParam second = Param(dir_ / "save2", t2);
    std::string key2;
    ASSERT_EQ(session->AddTask(key2, second, error, nullptr), 0) << error;
    EXPECT_EQ(key2, key);
    // The old data is deleted by the engine in its own time, while the resume file and the torrent
    // file are gone when AddTask returns.
    EXPECT_TRUE(WaitUntil([&] { return !Exists(save1 + "/" + kFiles[1]); }, kEventTimeout));
    EXPECT_FALSE(Exists(dir_ / "r1.resume"));
    EXPECT_FALSE(Exists(t1));
    EXPECT_TRUE(Exists(t2));
    KVTaskParam stored;
    ASSERT_EQ(session->GetTaskParam(stored, key), 0);
    EXPECT_EQ(stored.save_path(), second.save_path());
    // Removing the old torrent must not take the new one with it, although both have the same
    // info-hash.
    EXPECT_TRUE(InEngine(*session, key));
}

TEST_F(BTSessionTest, DiskErrorsAreSystemErrors) {
    // A plain file stands where a folder would have to be, so creating "plain-file/save" fails
    // with ENOTDIR whatever rights the user has.
    WriteFile(dir_ / "plain-file", "in the way");
    ExpectSystemErrorFromWebDownload(dir_ / "plain-file/save", ENOTDIR);
}

// A file system too small for the download (ext4 in a 2 MiB image): the files open, and writes
// part way fail for lack of space. The task stops with that error; the engine would otherwise
// only stop downloading, with no error to show.
TEST_F(BTSessionTest, AFullDiskDuringADownloadIsASystemError) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const std::string image = dir_ / "small.img";
    const std::string small = dir_ / "small";
    fs::create_directories(small);
    {
        std::ofstream(image, std::ios::binary).close();
        // Makes an image of 2097152 bytes that takes up little real space. The file system keeps
        // part of that for itself, and the rest is too small for the 1200010 bytes of the torrent.
        fs::resize_file(image, 2 * 1024 * 1024);
    }
    ASSERT_EQ(std::system(("mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1").c_str()), 0)
        << "mkfs.ext4 failed";
    if (std::system(("mount -o loop '" + image + "' '" + small + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this machine mounts no loop devices";
    // Unmounts on every return from here on, a failed assertion included, and before the fixture
    // removes its directory. The lazy unmount detaches the folder even if something still has it
    // open.
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    ExpectSystemErrorFromWebDownload(small + "/save", ENOSPC);
}

// A one-piece torrent of ten bytes with the given piece length and, when not empty, a root
// certificate for SSL peers.
std::string HandMadeTorrent(const std::string& path, int piece_length,
                            const std::string& ssl_cert) {
    const std::string data = "0123456789";
    // Written entry by entry, so the piece length and the certificate go into the file exactly as
    // given.
    lt::entry torrent;
    lt::entry& info = torrent["info"];
    info["name"] = "f.bin";
    info["length"] = static_cast<std::int64_t>(data.size());
    info["piece length"] = piece_length;
    // Ten bytes fit in one piece, so "pieces" is a single SHA-1 hash of 20 bytes.
    const lt::sha1_hash piece = lt::hasher(data).final();
    info["pieces"] = std::string(piece.data(), piece.size());
    // The certificate belongs to the info dictionary and so becomes part of the info-hash.
    if (!ssl_cert.empty())
        info["ssl-cert"] = ssl_cert;
    std::string encoded;
    lt::bencode(std::back_inserter(encoded), torrent);
    WriteFile(path, encoded);
    return path;
}

// Torrents that load but that the engine then fails on, each with an error of another category.
TEST_F(BTSessionTest, ErrorKindFollowsTheCategoryOfTheEnginesError) {
    // `kind` tells error categories apart: 2 is the engine's own, 0 is one that is neither the
    // engine's nor the system's. The system's kind, 1, is covered by the disk tests.
    struct Case {
        const char* what;
        int piece_length;
        const char* ssl_cert;
        std::uint8_t kind;
        int code;  // 0: any non-zero value
    };
    // The first row asks for a piece of 536870912 bytes. For the second row only the kind is
    // fixed, since the code comes from the TLS library.
    const Case cases[] = {
        {"a piece too large for the picker is the engine's own error", 512 * 1024 * 1024, "", 2,
         static_cast<int>(lt::errors::invalid_piece_size)},
        {"an unreadable SSL root certificate is an error of the TLS library", 16 * 1024,
         "not a certificate", 0, 0},
    };
    auto session = StartSession();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string torrent = HandMadeTorrent(
            dir_ / ("hand" + std::to_string(n) + ".torrent"), c.piece_length, c.ssl_cert);
        KVTaskParam param = Param(dir_ / ("hand" + std::to_string(n++)), torrent);
        TaskStatusRecord r{};
        AddAndWaitForError(*session, param, r);
        // The helper's fatal failures do not leave this loop by themselves.
        if (HasFatalFailure())
            return;
        EXPECT_EQ(r.error_kind, c.kind);
        if (c.code != 0) {
            EXPECT_EQ(r.error_code, c.code);
        }
        EXPECT_EQ(r.has_error, 1) << "the engine's status carries the error text";
    }
}

TEST_F(BTSessionTest, SeedWithMissingDataReportsInvalidSeedFiles) {
    auto session = StartSession();
    fs::create_directories(dir_ / "empty");
    KVTaskParam param = Param(dir_ / "empty");
    // The task claims to hold the complete data, but its save directory is empty.
    param.set_seed(true);
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
    TaskStatusRecord r{};
    // Waits for the kind and not for a code: this error comes with code 0, so AddAndWaitForError
    // would wait in vain.
    ASSERT_TRUE(WaitUntil([&] { return session->GetTaskStatus(r, key) == 0 && r.error_kind == 3; },
                          kEventTimeout));
    EXPECT_EQ(r.has_error, 1);
    EXPECT_EQ(r.error_code, 0);
    EXPECT_STREQ(r.error_text, "the file(s) of seed is invalid");
}

std::string CompactPeers(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += std::string("\x7f\x00\x00\x01\x00", 5) + char(9 + i);
    return out;
}

TEST_F(BTSessionTest, TrackerRepliesBeforeAnyErrorOnlyRaiseThePeerCount) {
    testing::RecordingTracker tracker;
    // A bencoded reply with an interval of 1800 and a 12-byte peer string; the last "e" closes the
    // dictionary.
    tracker.SetResponse("d8:intervali1800e5:peers12:" + CompactPeers(2) + "e");
    auto session = StartSession();
    KVTaskParam param = Param(dir_ / "save");
    param.add_trackers(tracker.AnnounceUrl());
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
    TaskStatusRecord r{};
    // The peer count is the only sign that the reply has arrived, so it is waited for before the
    // zeros below mean anything.
    ASSERT_TRUE(
        WaitUntil([&] { return session->GetTaskStatus(r, key) == 0 && r.max_tracker_peers == 2; },
                  kEventTimeout));
    EXPECT_EQ(r.tracker_failed, 0);
    // Replies are counted only once a tracker has failed, so the event and reply fields stay empty
    // here.
    EXPECT_EQ(r.tracker_events, 0);
    EXPECT_EQ(r.tracker_replied, 0);
    EXPECT_STREQ(r.tracker_reply_url, "");
    EXPECT_STREQ(r.tracker_error_text, "");
}

// The first tracker fails, the engine moves on to the second, which answers.
TEST_F(BTSessionTest, FirstTrackerErrorIsKeptAndLaterRepliesCounted) {
    testing::NginxServer web(content_);  // serves 404 for /announce
    testing::RecordingTracker refusing;
    // A well-formed refusal: "failure reason" is the four-character text "nope", and the last "e"
    // closes the dictionary.
    refusing.SetResponse("d14:failure reason4:nopee");
    testing::RecordingTracker answering;
    answering.SetResponse("d8:intervali1800e5:peers18:" + CompactPeers(3) + "e");
    // Nothing listens on this port, so the connection is refused. On Linux that is error 111, the
    // number in the expected text.
    uint16_t closed = testing::FreeTcpPort();
    // The recorded text is checked at its start and its end only, because the wording in between
    // comes from libraries.
    struct Case {
        std::string url;
        std::string text_prefix;
        std::string text_end;
    };
    const Case cases[] = {
        {refusing.AnnounceUrl(), "win:", " http:-1 nope"},
        {web.Url("announce"), "win:404 http:404 ", ""},
        {"http://127.0.0.1:" + std::to_string(closed) + "/announce", "win:111 http:-1 ", ""},
    };
    auto session = StartSession();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The counter moves on here, so the first case uses save0 together with t1.torrent and the
        // folder c1.
        std::string save = dir_ / ("save" + std::to_string(n++));
        std::string torrent = dir_ / ("t" + std::to_string(n) + ".torrent");
        // a distinct torrent per case, so each task starts with fresh tracker state
        fs::create_directories(dir_ / ("c" + std::to_string(n)));
        // The case number in the contents gives every case another piece hash and with it another
        // info-hash.
        WriteFile(dir_ / ("c" + std::to_string(n) + "/f.bin"), "case " + std::to_string(n));
        testing::MadeTorrent made = testing::MakeTorrent(dir_ / ("c" + std::to_string(n)), torrent);
        KVTaskParam param = Param(save, made.path);
        // The order matters: the failing tracker comes first, so its error is recorded before the
        // second one answers.
        param.add_trackers(c.url);
        param.add_trackers(answering.AnnounceUrl());
        std::string key, error;
        ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
        TaskStatusRecord r{};
        // A counted reply implies that the failure came before it, so both halves of the record
        // are ready after this wait.
        ASSERT_TRUE(
            WaitUntil([&] { return session->GetTaskStatus(r, key) == 0 && r.tracker_replied == 1; },
                      kEventTimeout));
        EXPECT_EQ(r.tracker_failed, 1);
        // The error stays with the tracker that failed, although another one has answered since.
        EXPECT_STREQ(r.tracker_error_url, c.url.c_str());
        std::string text = r.tracker_error_text;
        EXPECT_EQ(text.rfind(c.text_prefix, 0), 0u) << text;
        // A test for a suffix: the last match must begin where the suffix would have to begin. A
        // text of 20 characters and the 13 of " http:-1 nope" give position 7. An empty ending
        // gives the text's length on both sides and passes. The min keeps the subtraction from
        // wrapping when the text is shorter than the ending.
        EXPECT_EQ(text.size() - std::min(text.size(), c.text_end.size()), text.rfind(c.text_end))
            << text;
        // At least one, since repeated attempts may add further events.
        EXPECT_GE(r.tracker_events, 1);
        EXPECT_STREQ(r.tracker_reply_url, answering.AnnounceUrl().c_str());
        EXPECT_EQ(r.max_tracker_peers, 3u);
    }
}

TEST_F(BTSessionTest, BuiltInTrackersComeFirstAndEmptyHostsAreSkipped) {
    // Has to be set before StartSession. The gap between the two commas is the empty host, which
    // must produce no tracker.
    trackers_env_ = "127.0.0.2,,127.0.0.4,127.0.0.5";
    auto session = StartSession();
    KVTaskParam param = Param(dir_ / "save");
    param.set_start(false);
    param.add_trackers("http://127.0.0.1:1/announce");
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
    std::vector<lt::announce_entry> t = KVBTSessionProbe::Handle(*session, key).trackers();
    ASSERT_EQ(t.size(), 4u);
    // The first built-in host gets tier 0, the others share tier 1, and the task's own tracker
    // follows on tier 3. The skipped host takes up no place, so four entries remain from four
    // listed hosts and one task tracker.
    const std::pair<const char*, int> expected[] = {
        {"http://127.0.0.2:2710/annouce", 0},
        {"http://127.0.0.4:2710/annouce", 1},
        {"http://127.0.0.5:2710/annouce", 1},
        {"http://127.0.0.1:1/announce", 3},
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].url, expected[i].first);
        EXPECT_EQ(t[i].tier, expected[i].second);
    }
}

TEST_F(BTSessionTest, SessionSettingsReachTheEngineTruncatedTo32Bits) {
    auto session = StartSession();
    lt::session& engine = KVBTSessionProbe::Engine(*session);
    lt::settings_pack before = engine.get_settings();
    // A request without fields succeeds and must leave the limits as they were, not reset them to
    // zero.
    EXPECT_EQ(session->ApplySessionSetting({}), 0);
    lt::settings_pack unchanged = engine.get_settings();
    EXPECT_EQ(unchanged.get_int(lt::settings_pack::download_rate_limit),
              before.get_int(lt::settings_pack::download_rate_limit));

    ORBIVEX_NAMESPACE::KVCommand_SessionSetting s;
    // 4294967296 + 5000 does not fit in 32 bits; the low 32 bits are 5000, which is what the
    // engine reports below. The uid is cut in the same way and arrives as 42.
    s.set_download_rate_limit((std::int64_t(1) << 32) + 5000);
    s.set_upload_rate_limit(70000);
    s.set_uid(std::int64_t(0x100000000) + 42);
    s.set_vip(2);
    s.set_max_active_seeds(9);
    EXPECT_EQ(session->ApplySessionSetting(s), 0);
    lt::settings_pack after = engine.get_settings();
    EXPECT_EQ(after.get_int(lt::settings_pack::download_rate_limit), 5000);
    EXPECT_EQ(after.get_int(lt::settings_pack::upload_rate_limit), 70000);
    EXPECT_EQ(after.get_int(lt::settings_pack::uid), 42);
    EXPECT_EQ(after.get_int(lt::settings_pack::is_vip), 2);
}

TEST_F(BTSessionTest, ListensOnALaterPortWhenTheFirstIsTaken) {
    // Keeps the port occupied for the whole test, which is why the session lives in an inner block
    // and ends first.
    LoopbackListener holder;
    const int taken = holder.port();

    std::string settings =
        "enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false,"
        "listen_interfaces=127.0.0.1:" +
        std::to_string(taken);
    ::setenv("RERERIDAZE_ENGINE_SETTINGS", settings.c_str(), 1);
    {
        // The settings name the occupied port, and the constructor's range leaves twenty more
        // ports to try.
        KVBTSession session("1.1.1.117", taken, taken + 20);
        lt::session& engine = KVBTSessionProbe::Engine(session);
        int port = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                // The engine reports port 0 until it is listening, so the value is polled and kept
                // for the checks below.
                port = engine.listen_port();
                return port != 0;
            },
            kEventTimeout));
        EXPECT_GT(port, taken);
        EXPECT_LE(port, taken + 20);
    }
}

TEST_F(BTSessionTest, TaskOperationsOnUnknownKeys) {
    auto session = StartSession();
    // Has the length of a real key, so it is refused because no task has it and not because of its
    // form.
    std::string key = std::string(40, 'a');
    KVTaskParam p;
    EXPECT_EQ(session->GetTaskParam(p, key), 3004);
    EXPECT_EQ(session->SetTaskOption(key, {}), 3004);
    EXPECT_EQ(session->ResumeTask(key), 3004);
    EXPECT_EQ(session->RecheckTask(key), 3004);
    EXPECT_EQ(session->AddWebSeeds(key, {"http://127.0.0.1:1/"}, 0, false), 3004);
    EXPECT_EQ(session->RemoveWebSeeds(key, {"http://127.0.0.1:1/"}), 3004);
    EXPECT_EQ(session->StopTask(key, {}), 3004);
}

TEST_F(BTSessionTest, TaskOptionsAndWebSeedOperations) {
    auto session = StartSession();
    KVTaskParam param = Param(dir_ / "save");
    // Stopped at first, so the limits and seeds can be checked without traffic, and so ResumeTask
    // at the end has something to change.
    param.set_start(false);
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;

    ORBIVEX_NAMESPACE::KVTaskCommand_TaskOption limits;
    limits.set_download_limit(40000);
    limits.set_upload_limit(30000);
    ASSERT_EQ(session->SetTaskOption(key, limits), 0);
    TaskStatusRecord r = Status(*session, key);
    EXPECT_EQ(r.download_limit, 40000);
    EXPECT_EQ(r.upload_limit, 30000);
    // Sets one limit and leaves the other absent, to tell a missing field from a zero.
    ORBIVEX_NAMESPACE::KVTaskCommand_TaskOption only_up;
    only_up.set_upload_limit(0);
    ASSERT_EQ(session->SetTaskOption(key, only_up), 0);
    r = Status(*session, key);
    EXPECT_EQ(r.download_limit, 40000) << "absent field leaves the limit";
    // Zero or a negative value both pass, since either can stand for no limit.
    EXPECT_LE(r.upload_limit, 0) << "0 is unlimited";

    lt::torrent_handle h = KVBTSessionProbe::Handle(*session, key);
    ASSERT_EQ(
        session->AddWebSeeds(key, {"http://127.0.0.1:1/a/", "http://127.0.0.1:1/b/"}, 1, false), 0);
    EXPECT_EQ(h.url_seeds(),
              (std::set<std::string>{"http://127.0.0.1:1/a/", "http://127.0.0.1:1/b/"}))
        << "an unknown kind is a plain web seed";
    // The second URL was not added before. Removing it is no error, and the URL that is in place
    // stays.
    ASSERT_EQ(session->RemoveWebSeeds(key, {"http://127.0.0.1:1/a/", "http://127.0.0.1:1/x/"}), 0);
    EXPECT_EQ(h.url_seeds(), std::set<std::string>{"http://127.0.0.1:1/b/"});

    ASSERT_EQ(session->ResumeTask(key), 0);
    // Resuming takes effect on the engine's own thread, so the paused flag is polled until it
    // clears.
    EXPECT_TRUE(WaitUntil([&] { return !(h.flags() & lt::torrent_flags::paused); }, kEventTimeout));
    EXPECT_EQ(session->RecheckTask(key), 0);
}

// What the keeper reads once a second: every task's record from one request into the engine.
TEST_F(BTSessionTest, AllTaskStatusHoldsEveryTaskWithItsLimits) {
    auto session = StartSession();
    std::vector<std::string> keys;
    // The piece size is part of the info dictionary, so three sizes give three info-hashes and
    // three keys.
    for (int piece : {16384, 32768, 65536}) {
        // the same files under another piece size are another torrent
        auto made = testing::MakeTorrent(
            content_ + "/multi", dir_ / ("p" + std::to_string(piece) + ".torrent"), {}, {}, piece);
        KVTaskParam param = Param(CompleteSaveDir("save" + std::to_string(piece)), made.path);
        std::string key, error;
        ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
        ASSERT_TRUE(WaitUntil([&] { return Complete(*session, key); }, kEventTimeout));
        keys.push_back(key);
    }
    ORBIVEX_NAMESPACE::KVTaskCommand_TaskOption limits;
    limits.set_download_limit(40000);
    limits.set_upload_limit(51200);
    // Only the middle task gets limits, so a snapshot that attached values to the wrong task would
    // not agree with the single records.
    ASSERT_EQ(session->SetTaskOption(keys[1], limits), 0);

    TaskStatusSnapshot all;
    session->GetAllTaskStatus(all);
    ASSERT_EQ(all.size(), 3u);
    for (const auto& key : keys) {
        const TaskStatusRecord* r = all.Find(key);
        ASSERT_NE(r, nullptr) << key;
        // The single lookup serves as the reference for the snapshot. The tasks are complete by
        // now, so the compared fields should not move between the two reads.
        const TaskStatusRecord one = Status(*session, key);
        EXPECT_EQ(r->state, one.state);
        EXPECT_EQ(r->total_wanted, one.total_wanted);
        EXPECT_EQ(r->total_wanted_done, one.total_wanted_done);
        EXPECT_EQ(r->download_limit, one.download_limit);
        EXPECT_EQ(r->upload_limit, one.upload_limit);
    }
    EXPECT_EQ(all.Find(keys[1])->download_limit, 40000);
    EXPECT_EQ(all.Find(keys[1])->upload_limit, 51200);
    EXPECT_EQ(all.Find("0000000000000000000000000000000000000000"), nullptr);

    // An immediate stop, so the task is out of the engine by the time the snapshot is taken again.
    KVTaskCommand_StopOption now;
    now.set_immediate(true);
    ASSERT_EQ(session->StopTask(keys[0], now), 0);
    session->GetAllTaskStatus(all);  // refilled in place
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(all.Find(keys[0]), nullptr) << "a stopped task is left out";
    EXPECT_NE(all.Find(keys[2]), nullptr);
}

// The alert queue is tiny here; without draining it the engine would drop the resume-data event
// that finishes a graceful stop.
TEST_F(BTSessionTest, EventsKeepFlowingPastTheAlertQueueSize) {
    auto session = StartSession("alert_queue_size=8");
    std::string save = CompleteSaveDir("save");
    // Twelve rounds of adding, completing and stopping produce more events than eight places can
    // hold. These tasks have no resume path, so their stops do not depend on a resume-data event.
    for (int i = 0; i < 12; ++i) {
        KVTaskParam param = Param(save);
        std::string key, error;
        ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
        ASSERT_TRUE(WaitUntil([&] { return Complete(*session, key); }, kEventTimeout));
        ASSERT_EQ(session->StopTask(key, {}), 0);
        ASSERT_TRUE(WaitUntil([&] { return !InEngine(*session, key); }, kEventTimeout));
    }
    KVTaskParam param = Param(save);
    // Only this last task has a resume path. Its stop ends when the resume-data event arrives,
    // which shows that events still get through after the rounds above.
    param.set_resume_path(dir_ / "last.resume");
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
    ASSERT_TRUE(WaitUntil([&] { return Complete(*session, key); }, kEventTimeout));
    ASSERT_EQ(session->StopTask(key, {}), 0);
    EXPECT_TRUE(WaitUntil([&] { return !InEngine(*session, key); }, kEventTimeout));
    EXPECT_TRUE(Exists(dir_ / "last.resume"));
}

// Resume files are written off the network thread; what callers can see keeps its order.
TEST_F(BTSessionTest, GracefulStopEndsOnceItsResumeFileIsOnDisk) {
    auto session = StartSession();
    const std::string resume = dir_ / "graceful.resume";
    KVTaskParam param = Param(CompleteSaveDir("save"));
    param.set_resume_path(resume);
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
    ASSERT_TRUE(WaitUntil([&] { return Complete(*session, key); }, kEventTimeout));
    // the state changes of the add have been written; the stop's save is the next write
    KVBTSessionProbe::FlushResumeWrites(*session);
    HeldWrites held(resume);
    // Installed after the flush, so the first write to this path that HeldWrites holds back is the
    // one the stop asks for.
    KVBTSessionProbe::UseResumeWrites(*session, held.Function());

    ASSERT_EQ(session->StopTask(key, KVTaskCommand_StopOption()), 0);
    // Returns once the writer is inside the held write: the resume data has been handed over, but
    // nothing has reached the disk.
    held.WaitEntered();
    // A removal requested together with the write would have reached the network thread before
    // this query does.
    EXPECT_TRUE(InEngine(*session, key)) << "the torrent left before its file was written";
    held.Release();
    ASSERT_TRUE(WaitUntil([&] { return !InEngine(*session, key); }, kEventTimeout));
    lt::error_code ec;
    // bdecode does not copy, and `root` points into this string, so it must stay alive and
    // unchanged while `root` is read.
    const std::string bytes = ReadFile(resume);
    lt::bdecode_node root = lt::bdecode(bytes, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_FALSE(root.dict_find_string_value("task_param").empty());
}

TEST_F(BTSessionTest, StopThatDeletesTheResumeFileIsNeverUndoneByAnEarlierWrite) {
    auto session = StartSession();
    const std::string resume = dir_ / "deleted.resume";
    HeldWrites held(resume);
    // Installed before the add, because here it is one of the add's own saves that has to be
    // caught in progress.
    KVBTSessionProbe::UseResumeWrites(*session, held.Function());
    // The stop below deletes the torrent file too, so the task is added from a copy.
    KVTaskParam param = Param(CompleteSaveDir("save"), CopyOf(torrent_.path, "deleted.torrent"));
    param.set_resume_path(resume);
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
    // a state change of the add is being written, and more may queue behind it
    held.WaitEntered();

    KVTaskCommand_StopOption option;
    option.set_delete_meta_files(true);
    option.set_immediate(true);
    // Runs on its own thread, because the stop may wait behind the held write and this thread is
    // the one that releases it.
    std::thread stopper([&] { EXPECT_EQ(session->StopTask(key, option), 0); });
    // the deletion waits behind the write in progress before that write may end
    EXPECT_TRUE(WaitUntil([&] { return KVBTSessionProbe::ResumeRemovalQueued(*session, resume); },
                          kEventTimeout))
        << "the deletion did not go through the resume writer";
    // From here the writer can finish in order: the held write, what was queued behind it, and
    // then the deletion.
    held.Release();
    stopper.join();
    EXPECT_FALSE(Exists(resume));
    // Lets whatever is still queued reach the disk, so a late write would be seen by the second
    // check.
    KVBTSessionProbe::FlushResumeWrites(*session);
    EXPECT_FALSE(Exists(resume)) << "a write from before the stop brought the file back";
}

// A clear that deletes the resume file comes after the final write of a graceful stop, even
// when that write is still in progress: the file never comes back.
TEST_F(BTSessionTest, ClearThatDeletesTheResumeFileIsNeverUndoneByAnEarlierWrite) {
    auto session = StartSession();
    const std::string resume = dir_ / "cleared.resume";
    KVTaskParam param = Param(CompleteSaveDir("save"), CopyOf(torrent_.path, "cleared.torrent"));
    param.set_resume_path(resume);
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
    ASSERT_TRUE(WaitUntil([&] { return Complete(*session, key); }, kEventTimeout));
    // Writes from the add must be done before the writer is exchanged, or the held write might not
    // be the stop's final save.
    KVBTSessionProbe::FlushResumeWrites(*session);
    HeldWrites held(resume);
    KVBTSessionProbe::UseResumeWrites(*session, held.Function());
    // the stop's final save is being written
    ASSERT_EQ(session->StopTask(key, KVTaskCommand_StopOption()), 0);
    held.WaitEntered();

    // Asks for the resume and torrent files to be deleted and the data to be kept. It has its own
    // thread because it may wait for the write that this thread releases.
    std::thread clearer([&] { session->ClearTask(param, false, true); });
    EXPECT_TRUE(WaitUntil([&] { return KVBTSessionProbe::ResumeRemovalQueued(*session, resume); },
                          kEventTimeout))
        << "the deletion did not go through the resume writer";
    held.Release();
    clearer.join();
    EXPECT_FALSE(Exists(resume));
    EXPECT_FALSE(Exists(param.torrent_path()));
    // The graceful stop still has to finish, although the file it wrote has been deleted in the
    // meantime.
    ASSERT_TRUE(WaitUntil([&] { return !InEngine(*session, key); }, kEventTimeout));
    KVBTSessionProbe::FlushResumeWrites(*session);
    EXPECT_FALSE(Exists(resume)) << "a write from before the clear brought the file back";
    EXPECT_TRUE(SameFiles(param.save_path())) << "data kept when not asked";
}

// A save directory shared by several tasks: clearing a task that was not split leaves another
// file named like one of its parts; clearing a split one takes its parts.
TEST_F(BTSessionTest, ClearDeletesPartSiblingsOnlyForASplitTask) {
    auto session = StartSession();
    const std::string save = CompleteSaveDir("shared");
    // a single-file torrent, stored under the name "x"
    testing::WriteRandomFile(dir_ / "single.bin", 100000, 7);
    // A torrent of one file far below the size at which files are stored as parts, so the task has
    // no parts of its own.
    auto single = testing::MakeTorrent(dir_ / "single.bin", dir_ / "single.torrent", {}, {}, 16384);
    KVTaskParam param = Param(save, single.path);
    param.set_name("x");
    param.set_start(false);
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
    // With no resume path the torrent leaves the engine at once, so nothing there touches the
    // files made below.
    ASSERT_EQ(session->StopTask(key, {}), 0);
    // The task was not started, so its file is put in place by hand, next to one that only looks
    // like a part of it.
    WriteFile(save + "/x", "the task's file");
    WriteFile(save + "/x.part1", "another task's file");
    // Deletes the data and keeps the resume and torrent files.
    session->ClearTask(param, true, false);
    EXPECT_FALSE(Exists(save + "/x"));
    EXPECT_TRUE(Exists(save + "/x.part1")) << "deleted a file that was not the task's";
    EXPECT_TRUE(SameFiles(save)) << "another task's tree";
}

TEST_F(BTSessionTest, TeardownFinishesQueuedResumeWrites) {
    auto session = StartSession();
    const std::string held_resume = dir_ / "held.resume";
    const std::string queued_resume = dir_ / "queued.resume";
    // Only the first path is held. Writes to the second path pile up behind it, which gives
    // teardown both a write in progress and one still waiting.
    HeldWrites held(held_resume);
    KVBTSessionProbe::UseResumeWrites(*session, held.Function());
    KVTaskParam first = Param(CompleteSaveDir("save"));
    first.set_resume_path(held_resume);
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, first, error, nullptr), 0) << error;
    held.WaitEntered();
    // the same files under another piece size: another torrent, whose writes queue behind
    auto other = testing::MakeTorrent(content_ + "/multi", dir_ / "other.torrent", {}, {}, 16384);
    KVTaskParam second = Param(CompleteSaveDir("save2"), other.path);
    second.set_resume_path(queued_resume);
    ASSERT_EQ(session->AddTask(key, second, error, nullptr), 0) << error;
    // Teardown must not begin before the second write is in the queue, or there would be nothing
    // queued to lose.
    ASSERT_TRUE(
        WaitUntil([&] { return KVBTSessionProbe::ResumeWriteQueued(*session, queued_resume); },
                  kEventTimeout));

    // The session's destructor is expected to wait for the held write, so the release has to come
    // from another thread. The delay lets the destructor start first.
    std::thread release([&] {
        std::this_thread::sleep_for(100ms);
        held.Release();
    });
    session.reset();
    release.join();
    for (const std::string& path : {held_resume, queued_resume}) {
        lt::error_code ec;
        const std::string bytes = ReadFile(path);
        lt::bdecode_node root = lt::bdecode(bytes, ec);
        // A file that decodes was written to its end; a missing or cut one fails here.
        ASSERT_FALSE(ec) << path << ": lost or cut at exit";
        EXPECT_FALSE(root.dict_find_string_value("task_param").empty()) << path;
    }
}

// The keeper's release rules read a seed's seeding time, which lives in its resume file: a
// daemon that exits normally writes the seeding time it has gathered since the last save, so
// restarts lose none of it.
TEST_F(BTSessionTest, SeedingTimeSurvivesARestart) {
    const std::string resume = dir_ / "seed.resume";
    KVTaskParam param = Param(CompleteSaveDir("save"));
    param.set_resume_path(resume);
    param.set_seed(true);
    // Gives -1 when the file is missing, cannot be decoded or has no seeding time, so the caller
    // can wait for a value of 0 or more.
    auto seeding_in_file = [&] {
        lt::error_code ec;
        const std::string bytes = ReadFile(resume);
        lt::bdecode_node root = lt::bdecode(bytes, ec);
        return ec ? std::int64_t{-1} : root.dict_find_int_value("seeding_time", -1);
    };
    std::int64_t gathered = 0;
    {
        auto session = StartSession();
        std::string key, error;
        ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
        // the engine's own status, not the wrapper's polls, which may save
        lt::torrent_handle h = KVBTSessionProbe::Handle(*session, key);
        ASSERT_TRUE(WaitUntil([&] { return h.status().is_seeding; }, kEventTimeout));
        // the saves of the add's state changes are on disk; seeding time has moved past them
        ASSERT_TRUE(WaitUntil([&] { return seeding_in_file() >= 0; }, kEventTimeout));
        // Finishes the writes still queued, so the value read next is not overtaken by a save
        // already on its way.
        KVBTSessionProbe::FlushResumeWrites(*session);
        const std::int64_t saved = seeding_in_file();
        // The duration counts whole seconds, so this waits until it is at least two ahead of the
        // file: with 0 saved it waits for 2. Without that lead, the old file could pass the check
        // after the exit.
        ASSERT_TRUE(WaitUntil([&] { return h.status().seeding_duration.count() > saved + 1; },
                              kEventTimeout));
        // Read before the session ends, so it is a lower limit for what the exit has to write.
        gathered = h.status().seeding_duration.count();
    }
    // The inner block has destroyed the session, which stands for a normal exit of the daemon.
    EXPECT_GE(seeding_in_file(), gathered) << "seeding time gathered since the last save was lost";

    auto session = StartSession();
    std::string key, error;
    ASSERT_EQ(session->AddTask(key, param, error, nullptr), 0) << error;
    // The new session has to continue from the stored time and not start again at zero.
    EXPECT_GE(Status(*session, key).seeding_time, gathered);
}

// libtorrent 2.0 and other current tools make hybrid torrents by default: their task key is the
// SHA-1 info-hash that v1 tools show. A v2-only torrent has no SHA-1 hash and is keyed by its
// SHA-256 hash cut to 20 bytes. The key must also find the task behind the engine's events: a
// graceful stop ends only when its resume-data event reaches the task.
TEST_F(BTSessionTest, TorrentsWithV2DataAreKeyedByTheirSha1InfoHash) {
    const testing::TorrentKind kinds[] = {testing::TorrentKind::kHybrid, testing::TorrentKind::kV2};
    auto session = StartSession();
    int n = 0;
    for (testing::TorrentKind kind : kinds) {
        SCOPED_TRACE(n);
        const testing::MadeTorrent made =
            testing::MakeTorrent(content_ + "/multi", dir_ / ("k" + std::to_string(n) + ".torrent"),
                                 {}, {}, 32768, kind);
        // A SHA-256 hash has 64 hex digits; the first 40 of them are the 20 bytes that make up the
        // key.
        const std::string expected = kind == testing::TorrentKind::kHybrid
                                         ? made.info_hash_hex
                                         : made.info_hash_v2_hex.substr(0, 40);
        ASSERT_EQ(expected.size(), 40u);
        KVTaskParam param = Param(CompleteSaveDir("save" + std::to_string(n)), made.path);
        // The counter moves on here, after the torrent, the save directory and this resume file
        // have used the same number.
        param.set_resume_path(dir_ / ("k" + std::to_string(n++) + ".resume"));
        std::string key, error;
        KVTorrentInfo info;
        ASSERT_EQ(session->AddTask(key, param, error, &info), 0) << error;
        EXPECT_EQ(key, expected);
        EXPECT_EQ(info.info_hash_hex(), expected);
        // Rebuilds the raw bytes from the hex key, two digits a byte, since info_hash carries the
        // 20 bytes and not their spelling.
        std::string raw;
        for (std::size_t i = 0; i < expected.size(); i += 2)
            raw.push_back(static_cast<char>(std::stoi(expected.substr(i, 2), nullptr, 16)));
        EXPECT_EQ(info.info_hash(), raw);

        ASSERT_TRUE(WaitUntil([&] { return Complete(*session, key); }, kEventTimeout))
            << Describe(*session, key);
        ASSERT_EQ(session->StopTask(key, {}), 0);
        EXPECT_TRUE(WaitUntil([&] { return !InEngine(*session, key); }, kEventTimeout))
            << "the resume-data event found its task";
        EXPECT_TRUE(Exists(param.resume_path()));
    }
}

// A torrent of the same info-hash on its way out of the engine reports while a new add of that
// torrent is in flight: the report is the dying torrent's and must not reach the new task. The
// engine's network thread is held so the add waits while the report arrives.
TEST_F(BTSessionTest, ReportsOfADyingTorrentDoNotReachANewAddOfItsKey) {
    auto session = StartSession();
    lt::session& engine = KVBTSessionProbe::Engine(*session);
    lt::error_code ec;
    lt::add_torrent_params direct;
    direct.ti = std::make_shared<lt::torrent_info>(torrent_.path, ec);
    direct.save_path = dir_ / "elsewhere";
    direct.flags = lt::torrent_flags::paused;
    // Paused and added directly, so the wrapper has no task for it. It has the same info-hash as
    // the task added later.
    const lt::torrent_handle dying = engine.add_torrent(direct);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    // Occupies the engine's network thread until the promise is fulfilled. Whatever is posted
    // after this waits, the removal and the add included.
    boost::asio::post(engine.get_context(), [&held, released] {
        held = true;
        released.wait();
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }, kEventTimeout));
    engine.remove_torrent(dying);  // queued ahead of the add: gone when the add runs

    int code = -1;
    std::string key, error;
    KVTaskParam param = Param(dir_ / "save");
    param.set_start(false);
    // AddTask needs the blocked network thread, so it runs on its own thread while this one
    // delivers the report.
    std::thread adder([&] { code = session->AddTask(key, param, error, nullptr); });
    // Kept in a variable and asserted only after the join. Leaving the test here would destroy a
    // running thread, which ends the process.
    const bool in_flight =
        WaitUntil([&] { return KVBTSessionProbe::AddInFlight(*session); }, kEventTimeout);
    if (in_flight) {
        lt::aux::stack_allocator alloc;
        // If this reached the new task, it would show up there as a system error with code ENOSPC,
        // which the last checks rule out.
        const lt::torrent_error_alert report(
            alloc, dying, lt::error_code(ENOSPC, boost::system::system_category()), "x");
        KVBTSessionProbe::Post(*session, report);
    }
    // Unblocks the network thread, which then runs the removal and after it the add.
    release.set_value();
    adder.join();
    ASSERT_TRUE(in_flight);
    ASSERT_EQ(code, 0) << error;
    const TaskStatusRecord r = Status(*session, key);
    EXPECT_EQ(r.error_code, 0);
    EXPECT_EQ(r.error_kind, 0);
}

// A torrent of one placeholder file of `size` bytes (hashes are never checked here).
std::string LargeSingleFileTorrent(const std::string& path, const std::string& name,
                                   std::int64_t size) {
    lt::file_storage fs;
    fs.add_file(name, size);
    lt::create_torrent ct(fs, 16 * 1024 * 1024, lt::create_torrent::v1_only);
    // create_torrent puts the piece length into `fs`, so end_piece is right only after it has been
    // constructed. With 16 MiB pieces, a file of 4294967301 bytes needs 257 hashes. The
    // placeholder has the 20 bytes that a SHA-1 hash takes.
    for (lt::piece_index_t i(0); i < fs.end_piece(); ++i)
        ct.set_hash(i, lt::sha1_hash("01234567890123456789"));
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), ct.generate());
    WriteFile(path, std::string(buf.begin(), buf.end()));
    return path;
}

// A file above 4294967295 bytes is stored as parts. The parts stand for that one file: `name`
// names it and part i is stored as "<name>.part<i>"; without `name` the task's name is the
// file's own. Clearing the task by its name deletes every part.
TEST_F(BTSessionTest, SplitTorrentPartsFollowTheTaskNameAndAreCleared) {
    // 4294967301 bytes are six more than one part may hold, so there are two parts: 4294967295
    // bytes and 6 bytes.
    const std::string torrent =
        LargeSingleFileTorrent(dir_ / "big.torrent", "a.bin", std::int64_t{4294967296} + 5);
    struct Case {
        const char* what;
        const char* name;  // null: absent
        const char* expected_name;
    };
    const Case cases[] = {
        {"with name", "movie.bin", "movie.bin"},
        {"without name", nullptr, "a.bin"},
    };
    auto session = StartSession();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string save = dir_ / ("split" + std::to_string(n++));
        KVTaskParam param = Param(save, torrent);
        // The data does not exist and its hashes are placeholders, so the task must not start.
        param.set_start(false);
        if (c.name != nullptr)
            param.set_name(c.name);
        std::string key, error;
        KVTorrentInfo info;
        ASSERT_EQ(session->AddTask(key, param, error, &info), 0) << error;
        // AddTask fills in the name of the whole file when none was given. The clear below uses
        // the same `param`, so in the second case it depends on this name.
        EXPECT_EQ(param.name(), c.expected_name);
        const std::vector<std::string> parts = {std::string(c.expected_name) + ".part0",
                                                std::string(c.expected_name) + ".part1"};
        EXPECT_EQ(std::vector<std::string>(info.file_paths().begin(), info.file_paths().end()),
                  parts);
        // Asks the engine for its own view: the split has to be in the torrent that it runs, not
        // only in the info returned to the caller.
        std::shared_ptr<const lt::torrent_info> stored =
            KVBTSessionProbe::Handle(*session, key).torrent_file();
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->files().num_files(), 2);
        EXPECT_EQ(stored->files().file_path(lt::file_index_t(0)), parts[0]);
        EXPECT_EQ(stored->files().file_path(lt::file_index_t(1)), parts[1]);
        ASSERT_EQ(session->StopTask(key, {}), 0);

        // the parts as a finished download leaves them
        fs::create_directories(save);
        // Sparse, so a part of nearly 4 GiB takes almost no room on the disk.
        testing::WriteSparseFile(save + "/" + parts[0], 4294967295);
        testing::WriteSparseFile(save + "/" + parts[1], 6);
        // Gets only the parameters, as the task was stopped before. Both parts have to be found
        // from the task's name.
        session->ClearTask(param, true, false);
        EXPECT_FALSE(Exists(save + "/" + parts[0]));
        EXPECT_FALSE(Exists(save + "/" + parts[1]));
        EXPECT_FALSE(Exists(save)) << "left empty, so removed";
    }
}

}  // namespace
}  // namespace TQ
