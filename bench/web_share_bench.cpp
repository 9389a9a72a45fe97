// How much of a download comes from a web seed beside a fast BitTorrent peer, in limit speed mode
// (VIP level 0: web seeds only make up for a slow swarm) and in full mode (VIP level 1: web seeds
// unrestrained, what a stock client does), against a web server that keeps connections alive and
// one that closes every connection after its reply. Everything runs through the program's engine
// session on loopback: one aria2 seeder found through opentracker, one nginx web seed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KVBTSession.h"
#include "Net.h"
#include "Servers.h"
#include "TempDir.h"
#include "TorrentMaker.h"

namespace fs = std::filesystem;
using namespace TQ;
using namespace std::chrono_literals;

namespace {

// Rates are in KiB per second and the size is in MiB; main shifts them left by 10 and 20 bits to
// get bytes, so a peer_kib of 1024 becomes 1,048,576 bytes per second.
struct Options {
    std::uint64_t size_mib = 16;
    std::uint64_t peer_kib = 1024;
    std::uint64_t web_kib = 1024;
    int rounds = 1;
    // more engine settings, "name=value,..."
    std::string settings;
};

// Reads the arguments as name and value pairs. An unknown name prints the usage text and ends the
// process with status 2, so a caller that gets a result back had only known names in its pairs.
Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        // Worked out before the name is looked at; for --settings the number goes unused and the
        // raw text is taken instead.
        const auto v = std::strtoull(argv[i + 1], nullptr, 10);
        if (k == "--settings")
            o.settings = argv[i + 1];
        else if (k == "--size-mib")
            o.size_mib = v;
        else if (k == "--peer-kib")
            o.peer_kib = v;
        else if (k == "--web-kib")
            o.web_kib = v;
        else if (k == "--rounds")
            o.rounds = static_cast<int>(v);
        else {
            std::fprintf(stderr,
                         "usage: web_share_bench [--size-mib N] [--peer-kib N] [--web-kib N] "
                         "[--rounds N] [--settings name=value,...]\n");
            std::exit(2);
        }
    }
    return o;
}

// Passes the settings through environment variables, which belong to the whole process. They are
// therefore written before the session is constructed, and each call overwrites those of the
// previous one, with a newly picked listen port.
std::unique_ptr<KVBTSession> StartSession(const std::string& extra_settings) {
    const uint16_t port = testing::FreeTcpPort();
    std::string settings =
        "enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false,"
        "listen_interfaces=127.0.0.1:" +
        std::to_string(port);
    // The comma is added only along with extra settings, so the list never ends in an empty entry.
    if (!extra_settings.empty())
        settings += "," + extra_settings;
    ::setenv("RERERIDAZE_ENGINE_SETTINGS", settings.c_str(), 1);
    ::setenv("RERERIDAZE_TRACKERS", "", 1);
    return std::make_unique<KVBTSession>("1.1.1.117", port, port + 10);
}

// The defaults double as the result of a task that could not be added: not done, with zeros
// throughout. The share is a fraction of the wanted bytes, while both web counts come from the
// server's log and not from the engine.
struct Outcome {
    bool done = false;
    double seconds = 0;
    double web_share = 0;
    std::size_t web_connections = 0;
    std::size_t web_requests = 0;
};

// Runs one download in a session of its own, so no engine state carries over between the compared
// cases. The caller must pass a fresh save folder each time, or data from an earlier run could
// already be there.
Outcome Download(const Options& o, const std::string& torrent, const std::string& tracker,
                 const testing::NginxServer& web, const std::string& save, bool full) {
    // The server outlives this call and its log keeps growing. With 40 lines now and 57 at the
    // end, this download made 17 requests.
    const std::size_t log_before = web.AccessLog().size();
    auto session = StartSession(o.settings);
    ORBIVEX_NAMESPACE::KVCommand_SessionSetting setting;
    setting.set_vip(full ? 1 : 0);
    // Applied before the task is added, so that the whole download runs in the chosen mode.
    session->ApplySessionSetting(setting);
    ORBIVEX_NAMESPACE::KVTaskParam param;
    param.set_torrent_path(torrent);
    param.set_save_path(save);
    param.add_trackers(tracker);
    param.add_web_seeds(web.Url("file.bin"));
    std::string key, error;
    Outcome out;
    const auto start = std::chrono::steady_clock::now();
    if (session->AddTask(key, param, error, nullptr) != 0) {
        std::fprintf(stderr, "AddTask: %s\n", error.c_str());
        return out;
    }
    TaskStatusRecord r{};
    out.done = testing::WaitUntil(
        [&] {
            // Without the check for more than zero, a status that has no sizes yet would pass as
            // complete, since 0 equals 0.
            return session->GetTaskStatus(r, key) == 0 && r.total_wanted > 0 &&
                   r.total_wanted_done == r.total_wanted;
        },
        600s, 20ms);
    // Taken before the pause below, which therefore does not count as download time. After a
    // timeout this holds roughly the 600 seconds waited.
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // the web totals take in the last second at the next tick
    std::this_thread::sleep_for(2500ms);
    session->GetTaskStatus(r, key);
    // With 16 MiB wanted and 4 MiB fetched from the web seed this gives 0.25; with nothing wanted
    // it gives 0 instead of dividing by zero.
    out.web_share = r.total_wanted > 0 ? static_cast<double>(r.total_web_downloaded) /
                                             static_cast<double>(r.total_wanted)
                                       : 0;
    // The session ends before the log is read because nginx writes a request's line only when that
    // request is over.
    session.reset();
    const std::vector<std::string> log = web.AccessLog();
    std::set<std::string> connections;
    for (std::size_t i = log_before; i < log.size(); ++i) {
        // The id is whatever follows the last " conn=", a mark six characters long. Three lines
        // ending in 17, 17 and 18 make two connections and three requests; a line without the mark
        // still counts as a request.
        const auto c = log[i].rfind(" conn=");
        if (c != std::string::npos)
            connections.insert(log[i].substr(c + 6));
    }
    out.web_connections = connections.size();
    out.web_requests = log.size() - log_before;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    testing::TempDir dir("rrz-webshare");
    const std::string data = dir / "data";
    fs::create_directories(data);
    testing::WriteRandomFile(data + "/file.bin", o.size_mib << 20, 5);
    // The tracker wants the info hash when it is constructed, but the real torrent needs the
    // tracker's URL. The probe breaks that circle: the announce URL lies outside the hashed info
    // dictionary, so both torrents of the same file share one hash.
    const auto probe = testing::MakeTorrent(data + "/file.bin", dir / "probe.torrent");
    testing::OpenTracker tracker({probe.info_hash_hex});
    const auto made =
        testing::MakeTorrent(data + "/file.bin", dir / "t.torrent", {tracker.AnnounceUrl()});
    testing::Aria2Seeder seeder(made.path, data, o.peer_kib << 10);
    // Requests are paced too (a 16 KiB block each at the rate): single blocks, which the engine
    // asks for in end-game, slip through a per-response rate.
    const auto paced = static_cast<unsigned>(std::max<std::uint64_t>(1, o.web_kib / 16));
    testing::NginxServer keep_alive(data, o.web_kib << 10, paced,
                                    testing::HttpConnections::kKeepAlive);
    testing::NginxServer closing(data, o.web_kib << 10, paced,
                                 testing::HttpConnections::kCloseAfterReply);

    std::printf("%llu MiB torrent, aria2 seeder at %llu KiB/s, nginx web seed at %llu KiB/s\n",
                static_cast<unsigned long long>(o.size_mib),
                static_cast<unsigned long long>(o.peer_kib),
                static_cast<unsigned long long>(o.web_kib));
    if (!o.settings.empty())
        std::printf("engine settings: %s\n", o.settings.c_str());
    std::printf("%-5s %-6s %-10s %9s %8s %12s %9s\n", "round", "mode", "server", "web share",
                "seconds", "connections", "requests");
    // Counts across rounds and is never reset, so the first round saves into dl0 to dl3 and the
    // second starts at dl4.
    int run = 0;
    for (int round = 1; round <= o.rounds; ++round) {
        for (const bool full : {false, true}) {
            for (const auto* server : {&keep_alive, &closing}) {
                const Outcome r = Download(o, made.path, tracker.AnnounceUrl(), *server,
                                           dir / ("dl" + std::to_string(run++)), full);
                std::printf("%-5d %-6s %-10s %9.2f %8.1f %12zu %9zu%s\n", round,
                            full ? "full" : "limit", server == &keep_alive ? "keep-alive" : "close",
                            r.web_share, r.seconds, r.web_connections, r.web_requests,
                            r.done ? "" : "  (not finished)");
                // Shows each row as soon as its download ends, even when the output goes to a pipe
                // or a file and is buffered.
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
