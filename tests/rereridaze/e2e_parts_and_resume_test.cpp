// What a front-end relies on across daemon runs, with rereridaze-cli only and names in Chinese
// and with accents throughout: a file above 4 GiB stored as parts, and a download stopped
// gracefully that a new daemon carries on from its resume file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Servers.h"
#include "hold_seed_fixture.h"

namespace hold_seed_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A URL path of UTF-8 names: everything but unreserved characters and '/' percent-encoded.
std::string UrlPath(const std::string& rel) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : rel) {
        if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string ReadRange(const std::string& path, std::int64_t offset, std::int64_t size) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    in.seekg(offset);
    std::string out(static_cast<std::size_t>(size), '\0');
    in.read(out.data(), static_cast<std::streamsize>(size));
    return in ? out : std::string();
}

std::int64_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(fs::u8path(path), ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

json StatusOf(const SeedingDaemon& daemon, const std::string& key) {
    const json j = Json(daemon.Cli({"status", key, "--json"}));
    return j.contains("status") ? j["status"] : json();
}

TEST(EndToEnd, FileAbove4GiBIsStoredAsPartsFromASparseWebSeed) {
    constexpr std::int64_t kPart = 4294967295;
    constexpr std::int64_t kSize = kPart + 2 * 1024 * 1024;
    // random bytes on both sides of the part boundary; the rest is a hole of zeros
    constexpr std::int64_t kTail = 3 * 1024 * 1024;
    const std::string name = "大文件-café.kvz";

    TempDir dir("rrz-e2e-parts");
    TempDir source("rrz-e2e-src");
    const std::string rel = "数据-été/" + name;
    fs::create_directory(fs::u8path(source / "数据-été"));
    const std::string whole = source / rel;
    TQ::testing::WriteSparseFile(whole, static_cast<std::uint64_t>(kSize));
    {
        std::fstream f(fs::u8path(whole), std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(kSize - kTail);
        std::mt19937 gen(23);
        std::string tail(static_cast<std::size_t>(kTail), '\0');
        for (char& c : tail)
            c = static_cast<char>(gen());
        f.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    }
    const auto made =
        TQ::testing::MakeTorrent(whole, dir / "大文件.torrent", {}, {}, 4 * 1024 * 1024);
    // The first part is already there, as zeros: the daemon finds its pieces by checking and
    // fetches the rest, the pieces across the boundary included, from the web seed.
    const std::string save = dir / "下载 à";
    fs::create_directory(fs::u8path(save));
    TQ::testing::WriteSparseFile(save + "/" + name + ".part0", static_cast<std::uint64_t>(kPart));

    TQ::testing::NginxServer web(source.path());
    StatReceiver stat;
    SeedingDaemon daemon(dir, stat);
    ASSERT_TRUE(daemon.ready());
    const json added = Json(daemon.Cli(
        {"add", made.path, "--save", save, "--web-seed", web.Url(UrlPath(rel)), "--json"}));
    ASSERT_EQ(added.value("code", -1), 0) << added.dump();
    EXPECT_EQ(added["task"].value("save_path", ""), TQ::testing::DaemonPath(save));
    EXPECT_EQ(added["task"].value("split_large_file", false), true);

    const CliRun watched = daemon.Cli({"watch", made.info_hash_hex, "--interval", "500"});
    ASSERT_EQ(watched.code, 0) << watched.out << daemon.Log();
    const json done = StatusOf(daemon, made.info_hash_hex);
    EXPECT_EQ(done.value("progress", 0.0), 1.0) << done.dump();
    EXPECT_EQ(done.value("total_wanted", 0LL), kSize);
    // Only the tail came over HTTP: the checked part was not fetched again.
    EXPECT_LT(done.value("total_payload_download", kSize), 3 * kTail) << done.dump();

    ASSERT_EQ(daemon.Cli({"exit"}).code, 0);
    EXPECT_EQ(daemon.WaitCode(), 0);
    // The tail part holds the whole file's bytes from the boundary on; the first is unchanged.
    const std::string part1 = save + "/" + name + ".part1";
    ASSERT_EQ(FileSize(part1), kSize - kPart) << part1;
    EXPECT_TRUE(ReadRange(part1, 0, kSize - kPart) == ReadRange(whole, kPart, kSize - kPart));
    EXPECT_EQ(FileSize(save + "/" + name + ".part0"), kPart);
    EXPECT_FALSE(fs::exists(fs::u8path(save + "/" + name)));
}

TEST(EndToEnd, GracefullyStoppedDownloadCarriesOnFromItsResumeFileInANewDaemon) {
    constexpr std::int64_t kSize = 4 * 1024 * 1024;
    TempDir dir("rrz-e2e-resume");
    TempDir source("rrz-e2e-src");
    const std::string rel = "源-ñ/电影 été.bin";
    fs::create_directory(fs::u8path(source / "源-ñ"));
    TQ::testing::WriteRandomFile(source / rel, kSize, 2323);
    const auto made =
        TQ::testing::MakeTorrent(source / rel, dir / "电影.torrent", {}, {}, 64 * 1024);
    const std::string key = made.info_hash_hex;
    const std::string save = dir / "下载-ü";
    const std::string resume = dir / "续传 é.resume";
    StatReceiver stat;

    long long added_time = 0;
    long long done_seen = 0;
    {
        // Slow enough that the stop comes long before the end.
        TQ::testing::NginxServer slow(source.path(), 128 * 1024, 4);
        SeedingDaemon daemon(dir, stat);
        ASSERT_TRUE(daemon.ready());
        const json added = Json(daemon.Cli({"add", made.path, "--save", save, "--resume", resume,
                                            "--web-seed", slow.Url(UrlPath(rel)), "--json"}));
        ASSERT_EQ(added.value("code", -1), 0) << added.dump();
        EXPECT_EQ(added["task"].value("resume_path", ""), TQ::testing::DaemonPath(resume));
        json status;
        ASSERT_TRUE(TQ::testing::WaitUntil(
            [&] {
                status = StatusOf(daemon, key);
                return status.value("total_done", 0LL) >= 512 * 1024;
            },
            60s, std::chrono::milliseconds(200)))
            << status.dump();
        added_time = status.value("added_time", 0LL);
        done_seen = status.value("total_done", 0LL);
        ASSERT_LT(done_seen, kSize);

        // The graceful stop writes the resume file before the task leaves the engine.
        const CliRun stopped = daemon.Cli({"stop", key});
        ASSERT_EQ(stopped.code, 0) << stopped.out;
        ASSERT_TRUE(TQ::testing::WaitUntil([&] { return FileSize(resume) > 0; }, 30s));
        EXPECT_EQ(Json(daemon.Cli({"status", key, "--json"})).value("name", ""), "NO_TASK");
        ASSERT_EQ(daemon.Cli({"exit"}).code, 0);
        EXPECT_EQ(daemon.WaitCode(), 0);
    }
    ASSERT_GT(added_time, 0);

    TQ::testing::NginxServer web(source.path());
    SeedingDaemon second(dir, stat);
    ASSERT_TRUE(second.ready());
    const json added = Json(second.Cli({"add", made.path, "--save", save, "--resume", resume,
                                        "--web-seed", web.Url(UrlPath(rel)), "--json"}));
    ASSERT_EQ(added.value("code", -1), 0) << added.dump();
    const CliRun watched = second.Cli({"watch", key, "--interval", "200"});
    ASSERT_EQ(watched.code, 0) << watched.out << second.Log();
    const json done = StatusOf(second, key);
    EXPECT_EQ(done.value("progress", 0.0), 1.0) << done.dump();
    // This run fetched only what the first had not, give or take the pieces in flight at the
    // stop, and the task is the first run's: its time of adding came back from the resume file
    // (the first run lasted seconds, so a fresh task's would be later).
    EXPECT_LE(done.value("total_payload_download", kSize), kSize - done_seen + 16 * 64 * 1024)
        << done.dump();
    EXPECT_EQ(done.value("added_time", 0LL), added_time) << done.dump();
    EXPECT_EQ(TQ::testing::ReadFile(save + "/电影 été.bin"), TQ::testing::ReadFile(source / rel));

    ASSERT_EQ(second.Cli({"exit"}).code, 0);
    EXPECT_EQ(second.WaitCode(), 0);
}

}  // namespace
}  // namespace hold_seed_test
