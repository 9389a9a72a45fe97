// First connection and transfer rate against real peers on loopback, side by side in one run.
//
// Three seeders of one file, each behind its own opentracker so that a downloader meets only
// that seeder: aria2 (TCP only), the stock engine (Debian's python3-libtorrent, uTP and TCP,
// default settings) and the program's engine session. Every row downloads the whole file with
// a fresh downloader: aria2, the stock engine, or the program's engine session (in full speed
// mode, as a VIP user), the last with some transport switched off where the row says so. Rows
// run round-robin for --rounds rounds; the table gives medians, and each figure's ratio to aria2
// and to the stock engine downloading from the same seeder.
//
//   transport_bench [--size-mib N] [--rounds N] [--only TEXT] [--engine-settings NAME=VALUE,...]
//                   [--socket-caps default|BYTES]
//
// --only keeps the rows whose "seeder -> downloader" label contains TEXT, and the anchors of
// their seeders. --engine-settings adds engine settings to every engine session (seeder and
// downloaders), e.g. to try socket buffer sizes. --socket-caps sets the kernel's caps on socket
// buffers (net.core.rmem_max and wmem_max; "default" is the common 212992) for the run and puts
// them back at its end (root only).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KVBTSession.h"
#include "Net.h"
#include "Servers.h"
#include "SocketBufferCaps.h"
#include "TempDir.h"
#include "TorrentMaker.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kPython[] = "/usr/bin/python3";
const std::string kStockPeer = std::string(RERERIDAZE_BENCH_DIR) + "/stock_peer.py";
// Also the resolution of the times measured here for aria2 and the engine: a first byte or an end
// is noticed up to about 5 ms late.
constexpr auto kPoll = 5ms;
// Limit for a single download, after which it counts as failed.
constexpr auto kLimit = 600s;

// Turns off the other ways to find peers and the router port mappings, so an engine session meets
// just the peers its tracker names. StartEngine puts this at the front of its settings.
const std::string kLoopbackEngine =
    "enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false";

double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Datagrams the kernel dropped because a UDP socket's receive buffer was full, machine-wide.
long UdpReceiveBufferDrops() {
    // The file has two lines starting with "Udp:", first the column names, then the values in the
    // same order. "UdpLite:" lines do not match because of the colon.
    std::ifstream in("/proc/net/snmp");
    std::string names, values, line;
    while (std::getline(in, line)) {
        if (line.rfind("Udp:", 0) != 0)
            continue;
        if (names.empty())
            names = line;
        else
            values = line;
    }
    // Both lines begin with the same "Udp:" word, so reading them in step keeps each name with its
    // value.
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
        if (name == "RcvbufErrors")
            return std::stol(value);
    // A missing file or column reads as 0 both before and after a download, so the difference main
    // takes is 0 as well.
    return 0;
}

// "complete" count of a torrent in the tracker's scrape answer.
int ScrapeSeeds(uint16_t port, const std::string& info_hash_hex) {
    // Each pair of hex digits becomes one escaped byte: "a1b2" turns into "%a1%b2".
    std::string query;
    for (std::size_t i = 0; i + 1 < info_hash_hex.size(); i += 2)
        query += "%" + info_hash_hex.substr(i, 2);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    // A refused connection leaves the reply empty and so gives 0, which the caller waiting for a
    // seeder takes as not yet.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // With HTTP/1.0 the server closes the connection after its answer, so the loop below can
        // read until recv returns 0.
        std::string req = "GET /scrape?info_hash=" + query + " HTTP/1.0\r\n\r\n";
        if (::send(fd, req.data(), req.size(), 0) == static_cast<ssize_t>(req.size())) {
            char buf[4096];
            for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
                reply.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    // The answer is bencoded, as in "8:completei3e". The 11 characters up to the number are
    // skipped and atoi stops at the "e". The length prefix keeps "10:incomplete" from matching.
    auto at = reply.find("8:completei");
    return at == std::string::npos ? 0 : std::atoi(reply.c_str() + at + 11);
}

// Engine settings added to every engine session of the run (--engine-settings).
std::string g_engine_settings;

// Creates a session in this process. The settings go through an environment variable that has to
// be set before the constructor runs. It is shared by the whole process and overwritten on every
// call, so sessions with different settings must be started one after another.
std::unique_ptr<TQ::KVBTSession> StartEngine(uint16_t port, const std::string& extra) {
    std::string settings = kLoopbackEngine + ",listen_interfaces=127.0.0.1:" + std::to_string(port);
    // The row's settings come first, then those of the command line. Empty ones are skipped so
    // that no stray comma ends up in the list.
    for (const std::string& more : {extra, g_engine_settings})
        if (!more.empty())
            settings += "," + more;
    ::setenv("RERERIDAZE_ENGINE_SETTINGS", settings.c_str(), 1);
    ::setenv("RERERIDAZE_TRACKERS", "", 1);
    auto s = std::make_unique<TQ::KVBTSession>("1.1.1.117", port, port + 10);
    ORBIVEX_NAMESPACE::KVCommand_SessionSetting vip;
    vip.set_vip(1);  // full speed mode
    s->ApplySessionSetting(vip);
    return s;
}

// key receives the task's name for later GetTaskStatus calls. Errors are printed here, so callers
// just give up.
bool AddTask(TQ::KVBTSession& s, const std::string& torrent, const std::string& save,
             const std::string& tracker, std::string& key) {
    ORBIVEX_NAMESPACE::KVTaskParam param;
    param.set_torrent_path(torrent);
    param.set_save_path(save);
    param.add_trackers(tracker);
    std::string error;
    if (s.AddTask(key, param, error, nullptr) == 0)
        return true;
    std::fprintf(stderr, "AddTask: %s\n", error.c_str());
    return false;
}

// The program's engine seeding in a process of its own (this program started with --seed).
int SeedMain(const std::string& torrent, const std::string& data, const std::string& tracker,
             uint16_t port) {
    // data is the directory that already holds the payload, so nothing has to be fetched; the loop
    // below waits until the engine counts all of it as done.
    auto s = StartEngine(port, "");
    std::string key;
    if (!AddTask(*s, torrent, data, tracker, key))
        return 1;
    for (;;) {
        TQ::TaskStatusRecord r{};
        // Before the task knows its size both counters can be 0, which would pass for complete;
        // hence the test on total_wanted.
        if (s->GetTaskStatus(r, key) == 0 && r.total_wanted > 0 &&
            r.total_wanted_done == r.total_wanted)
            break;
        std::this_thread::sleep_for(50ms);
    }
    std::printf("ready\n");
    // Output to a log file is buffered in blocks, and this process never exits by itself, so
    // without the flush the line would not get there.
    std::fflush(stdout);
    // Keeps the session alive and seeding until the process is killed.
    for (;;)
        std::this_thread::sleep_for(1h);
}

struct Figures {
    double wall = 0;   // add to complete, s
    double first = 0;  // add to first payload byte, s
    double rate = 0;   // MB/s from the first byte to complete
    // Growth of the machine-wide counter during the run, so other UDP traffic on the machine
    // counts too. Rate() leaves it at 0 and main fills it in.
    long udp_drops = 0;
};

// Used for both ends: what a seeder runs and what a row downloads with.
enum class Kind { kAria2, kStock, kEngine };

// Either aria2 or proc is set, depending on kind. Both are declared after the tracker and
// therefore destroyed before it, so the tracker outlives the seeder that announces to it.
struct Seeder {
    std::string name;
    Kind kind;
    std::unique_ptr<TQ::testing::OpenTracker> tracker;
    std::string torrent;
    std::unique_ptr<TQ::testing::Aria2Seeder> aria2;
    std::unique_ptr<TQ::testing::ChildProcess> proc;
};

// Points to a seeder owned by main's list. runs holds successful downloads alone; a row left
// without any is missing from the final table.
struct Row {
    Seeder* seeder;
    std::string label;
    Kind kind;
    // Handed to stock and engine downloaders; aria2 rows ignore it.
    std::string settings;  // engine settings for this downloader (name=value,...)
    std::vector<Figures> runs;
};

// Turns the two times into Figures. 512 MiB is 536870912 bytes, so with the first byte at 0.5 s
// and the end at 1.5 s the rate is 536.9 MB/s, in decimal megabytes. If no first byte was seen
// apart from the end, the rate is 0 instead of a division by zero.
Figures Rate(double first, double wall, uint64_t size) {
    Figures f;
    f.first = first;
    f.wall = wall;
    f.rate = wall > first ? static_cast<double>(size) / (wall - first) / 1e6 : 0;
    return f;
}

// Completion is the exit of the process and the first byte is read off the file on disk, since
// aria2 reports neither here. The times therefore include its startup and shutdown.
std::optional<Figures> DownloadAria2(const Seeder& s, const std::string& out,
                                     const std::string& scratch, uint64_t size) {
    auto start = Clock::now();
    // --seed-time=0 makes aria2 exit when the download is complete. No preallocation and no disk
    // cache let blocks appear in the file when data arrives, which the first byte check needs.
    // HOME points to the scratch directory, so a user's own aria2 configuration has no influence.
    auto p = TQ::testing::ChildProcess::Start(
        {"aria2c", "--seed-time=0", "--enable-dht=false", "--enable-dht6=false",
         "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--disable-ipv6=true",
         "--file-allocation=none", "--disk-cache=0", "--summary-interval=0",
         "--console-log-level=warn", "--listen-port=" + std::to_string(TQ::testing::FreeTcpPort()),
         "--dht-file-path=" + scratch + "/dht.dat", "--dir=" + out, s.torrent},
        {{"HOME", scratch}}, scratch + "/aria2-download.log");
    std::optional<double> first;
    const std::string file = out + "/payload.bin";
    while (p->Running()) {
        struct stat st {};
        // Looks at allocated blocks instead of the length, because a file can have a length before
        // any data is in it.
        if (!first && ::stat(file.c_str(), &st) == 0 && st.st_blocks > 0)
            first = Since(start);
        // count() gives 600 because kLimit is in seconds, the unit of Since(). With kLimit in
        // another unit this comparison would be wrong without any compile error.
        if (Since(start) > kLimit.count())
            return std::nullopt;
        std::this_thread::sleep_for(kPoll);
    }
    double wall = Since(start);
    int code = -1;
    p->WaitExit(code, 1s);
    // A zero exit status is not enough; the file must also have its full length.
    if (code != 0 || fs::file_size(file) != size)
        return std::nullopt;
    // A download that ended between two polls has no first byte time; using wall for it makes the
    // rate 0.
    return Rate(first.value_or(wall), wall, size);
}

// Here the times are the script's own, read from its log after it has exited, so polling and
// process startup on this side do not enter them.
std::optional<Figures> DownloadStock(const Seeder& s, const std::string& out,
                                     const std::string& scratch, const std::string& settings,
                                     uint64_t size) {
    std::vector<std::string> argv = {
        kPython, kStockPeer, "leech", s.torrent, out, std::to_string(TQ::testing::FreeTcpPort())};
    // Every name=value pair becomes an argument of its own after the port.
    std::istringstream extra(settings);
    for (std::string kv; std::getline(extra, kv, ',');)
        argv.push_back(kv);
    const std::string log = scratch + "/stock-download.log";
    // All stock rows share this log name, so an old log must go or its figures could be taken for
    // those of the new run.
    fs::remove(log);
    auto p = TQ::testing::ChildProcess::Start(argv, {}, log);
    int code = -1;
    if (!p->WaitExit(code, kLimit) || code != 0)
        return std::nullopt;
    double first = 0, done = 0;
    unsigned long long bytes = 0;
    std::string text = TQ::testing::ReadFile(log);
    auto at = text.find("first_byte_s=");
    // All three fields must be read and the byte count must match the payload; anything else is a
    // failed run.
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "first_byte_s=%lf done_s=%lf bytes=%llu", &first, &done,
                    &bytes) != 3 ||
        bytes != size)
        return std::nullopt;
    return Rate(first, done, size);
}

std::optional<Figures> DownloadEngine(const Seeder& s, const std::string& out,
                                      const std::string& settings, uint64_t size) {
    auto session = StartEngine(TQ::testing::FreeTcpPort(), settings);
    std::string key;
    // Taken after the session is up, so creating it is not timed, unlike aria2's process startup.
    auto start = Clock::now();
    if (!AddTask(*session, s.torrent, out, s.tracker->AnnounceUrl(), key))
        return std::nullopt;
    std::optional<double> first;
    for (;;) {
        TQ::TaskStatusRecord r{};
        if (session->GetTaskStatus(r, key) == 0) {
            if (!first && r.total_payload_download > 0)
                first = Since(start);
            if (r.total_wanted > 0 && r.total_wanted_done == r.total_wanted)
                break;
        }
        if (Since(start) > kLimit.count())
            return std::nullopt;
        std::this_thread::sleep_for(kPoll);
    }
    double wall = Since(start);
    return Rate(first.value_or(wall), wall, size);
}

// Takes a copy to sort. An even count gives the mean of the two middle values: {1, 2, 3, 10} gives
// 2.5.
double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Each figure gets its own median, so the results may come from different rounds, and the rate
// need not equal size over the median times. Drops are cut to a whole number: 3 and 4 give 3.
Figures MedianOf(const std::vector<Figures>& runs) {
    std::vector<double> w, f, r, d;
    for (const auto& x : runs) {
        w.push_back(x.wall);
        f.push_back(x.first);
        r.push_back(x.rate);
        d.push_back(static_cast<double>(x.udp_drops));
    }
    Figures m;
    m.wall = Median(w);
    m.first = Median(f);
    m.rate = Median(r);
    m.udp_drops = static_cast<long>(Median(d));
    return m;
}

// "-" stands for no comparison: an anchor without runs has all figures at 0. 6.0 over 4.0 gives
// "1.50".
std::string Ratio(double a, double b) {
    if (b <= 0)
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", a / b);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    // This is how add_seeder starts the engine seeder. The count is fixed because the settings are
    // passed even when empty, so it is checked before the ordinary options.
    if (argc == 7 && std::string(argv[1]) == "--seed") {
        g_engine_settings = argv[6];
        return SeedMain(argv[2], argv[3], argv[4], static_cast<uint16_t>(std::atoi(argv[5])));
    }

    uint64_t size_mib = 512;
    int rounds = 3;
    std::string only;
    std::string socket_caps;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--size-mib")
            size_mib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (a == "--only")
            only = argv[i + 1];
        else if (a == "--engine-settings")
            g_engine_settings = argv[i + 1];
        else if (a == "--socket-caps")
            socket_caps = argv[i + 1];
        else {
            std::fprintf(stderr,
                         "usage: %s [--size-mib N] [--rounds N] [--only TEXT] "
                         "[--engine-settings NAME=VALUE,...] [--socket-caps default|BYTES]\n",
                         argv[0]);
            return 2;
        }
    }
    // Declared ahead of trackers, seeders and downloads, so the caps are in place before their
    // sockets are opened and this object is destroyed after them.
    std::unique_ptr<TQ::bench::SocketBufferCaps> caps;
    if (!socket_caps.empty()) {
        const long bytes = socket_caps == "default" ? TQ::bench::kCommonDefaultSocketBufferCap
                                                    : std::strtol(socket_caps.c_str(), nullptr, 10);
        // strtol gives 0 for text that is not a number, so this rejects that as well.
        if (bytes <= 0) {
            std::fprintf(stderr, "--socket-caps: \"default\" or a size in bytes\n");
            return 2;
        }
        // Failing to set the caps ends the run with 1, where a malformed option gives 2.
        try {
            caps = std::make_unique<TQ::bench::SocketBufferCaps>(bytes);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "--socket-caps: %s\n", e.what());
            return 1;
        }
        std::printf("socket buffer caps for this run: %s\n", caps->Describe().c_str());
    }
    const uint64_t size = size_mib << 20;

    TQ::testing::TempDir dir("rrz-transport");
    const std::string content = dir / "content";
    fs::create_directories(content);
    TQ::testing::WriteRandomFile(content + "/payload.bin", size, 14);
    // Needed for its info hash alone. The announce URL is outside the hashed part, so the three
    // seeders' torrents have the same hash and one value serves every tracker.
    auto probe = TQ::testing::MakeTorrent(content + "/payload.bin", dir / "probe.torrent");

    // Holds pointers so that a Seeder keeps its address while the list grows; rows refer to it by
    // that address.
    std::vector<std::unique_ptr<Seeder>> seeders;
    // The order matters: the tracker first, then a torrent with its URL, then the seeder that uses
    // the torrent. Returns once the tracker counts a seed.
    auto add_seeder = [&](const std::string& name, Kind kind) {
        auto s = std::make_unique<Seeder>();
        s->name = name;
        s->kind = kind;
        s->tracker = std::make_unique<TQ::testing::OpenTracker>(
            std::vector<std::string>{probe.info_hash_hex});
        s->torrent = TQ::testing::MakeTorrent(content + "/payload.bin", dir / (name + ".torrent"),
                                              {s->tracker->AnnounceUrl()})
                         .path;
        const std::string port = std::to_string(TQ::testing::FreeTcpPort());
        const std::string log = dir / (name + "-seed.log");
        if (kind == Kind::kAria2) {
            s->aria2 = std::make_unique<TQ::testing::Aria2Seeder>(s->torrent, content);
        } else if (kind == Kind::kStock) {
            s->proc = TQ::testing::ChildProcess::Start(
                {kPython, kStockPeer, "seed", s->torrent, content, port}, {}, log);
        } else {
            // /proc/self/exe leads to the running program, so the seeder is the same build as the
            // downloaders. Having its own process keeps its environment settings apart from
            // theirs.
            s->proc = TQ::testing::ChildProcess::Start(
                {fs::read_symlink("/proc/self/exe"), "--seed", s->torrent, content,
                 s->tracker->AnnounceUrl(), port, g_engine_settings},
                {}, log);
        }
        // Waiting for the tracker to list the seeder means a downloader can learn of it from its
        // first announce, so its startup is not measured as connection time.
        if (!TQ::testing::WaitUntil(
                [&] { return ScrapeSeeds(s->tracker->port(), probe.info_hash_hex) > 0; }, 300s,
                100ms))
            throw std::runtime_error(
                name + " seeder did not announce; log: " + TQ::testing::ReadFile(log));
        seeders.push_back(std::move(s));
        return seeders.back().get();
    };
    Seeder* aria2 = add_seeder("aria2", Kind::kAria2);
    Seeder* stock = add_seeder("stock", Kind::kStock);
    Seeder* engine = add_seeder("engine", Kind::kEngine);

    // Labels are also keys: "aria2" and "stock" mark the anchors, and "engine, uTP only" and
    // "engine, TCP only" are looked up for the last line. Renaming one here means changing those
    // lookups too.
    std::vector<Row> rows = {
        {aria2, "aria2", Kind::kAria2, "", {}},
        {aria2, "engine", Kind::kEngine, "", {}},
        {aria2, "engine, outgoing uTP off", Kind::kEngine, "enable_outgoing_utp=false", {}},
        {aria2, "stock", Kind::kStock, "", {}},
        {stock, "aria2", Kind::kAria2, "", {}},
        {stock, "engine", Kind::kEngine, "", {}},
        {stock, "engine, outgoing uTP off", Kind::kEngine, "enable_outgoing_utp=false", {}},
        {stock, "stock", Kind::kStock, "", {}},
        {stock, "stock, uTP only", Kind::kStock, "enable_outgoing_tcp=false", {}},
        {engine, "aria2", Kind::kAria2, "", {}},
        {engine, "engine", Kind::kEngine, "", {}},
        {engine, "engine, uTP only", Kind::kEngine, "enable_outgoing_tcp=false", {}},
        {engine, "engine, TCP only", Kind::kEngine, "enable_outgoing_utp=false", {}},
        {engine, "stock", Kind::kStock, "", {}},
    };
    auto matches = [&](const Row& r) {
        return only.empty() || (r.seeder->name + " -> " + r.label).find(only) != std::string::npos;
    };
    // the anchors of a seeder run whenever one of its rows does
    auto wanted = [&](const Row& r) {
        if (matches(r))
            return true;
        if (r.label != "aria2" && r.label != "stock")
            return false;
        return std::any_of(rows.begin(), rows.end(),
                           [&](const Row& o) { return o.seeder == r.seeder && matches(o); });
    };

    std::printf(
        "%llu MiB, %d rounds; each run: wall s, first byte s, MB/s once flowing, UDP drops\n",
        static_cast<unsigned long long>(size_mib), rounds);
    // Going through all rows in every round spreads slow changes in the machine's load over the
    // rows instead of letting them fall on one.
    for (int round = 0; round < rounds; ++round) {
        int n = 0;
        for (auto& row : rows) {
            if (!wanted(row))
                continue;
            const std::string out =
                dir / ("dl-" + std::to_string(round) + "-" + std::to_string(n++));
            fs::create_directories(out);
            // Read right before and again after the download; the difference is what the row
            // reports.
            long drops = UdpReceiveBufferDrops();
            std::optional<Figures> f;
            if (row.kind == Kind::kAria2)
                f = DownloadAria2(*row.seeder, out, dir.path(), size);
            else if (row.kind == Kind::kStock)
                f = DownloadStock(*row.seeder, out, dir.path(), row.settings, size);
            else
                f = DownloadEngine(*row.seeder, out, row.settings, size);
            // Removed at once, failed or not. Kept, 14 rows in 3 rounds of 512 MiB would fill 21
            // GiB.
            fs::remove_all(out);
            // A failed download is printed but not stored, so it does not enter the medians.
            if (!f) {
                std::printf("  %-8s -> %-26s FAILED\n", row.seeder->name.c_str(),
                            row.label.c_str());
                continue;
            }
            f->udp_drops = UdpReceiveBufferDrops() - drops;
            row.runs.push_back(*f);
            std::printf("  %-8s -> %-26s %7.2f %7.2f %8.1f %7ld\n", row.seeder->name.c_str(),
                        row.label.c_str(), f->wall, f->first, f->rate, f->udp_drops);
            std::fflush(stdout);
        }
    }

    // Finds a seeder's anchor by exact label, or null if it has no successful run. The pointer
    // stays valid because rows does not grow any more.
    auto anchor = [&](const Seeder* s, const char* label) -> const Row* {
        for (const auto& r : rows)
            if (r.seeder == s && r.label == label && !r.runs.empty())
                return &r;
        return nullptr;
    };
    std::printf(
        "\nmedians; ratios are this row's figure over aria2's and over the stock engine's, "
        "downloading from the same seeder\n\n");
    std::printf(
        "| seeder | downloader | wall s | first byte s | MB/s | UDP drops | wall / aria2, stock "
        "| first / aria2, stock | rate / aria2, stock |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& row : rows) {
        if (row.runs.empty())
            continue;
        Figures m = MedianOf(row.runs);
        const Row* a = anchor(row.seeder, "aria2");
        const Row* s = anchor(row.seeder, "stock");
        // A missing anchor becomes all zeros, which Ratio prints as "-". An anchor's own row shows
        // 1.00 against itself for any figure above 0.
        Figures am = a ? MedianOf(a->runs) : Figures{};
        Figures sm = s ? MedianOf(s->runs) : Figures{};
        std::printf("| %s | %s | %.2f | %.2f | %.1f | %ld | %s, %s | %s, %s | %s, %s |\n",
                    row.seeder->name.c_str(), row.label.c_str(), m.wall, m.first, m.rate,
                    m.udp_drops, Ratio(m.wall, am.wall).c_str(), Ratio(m.wall, sm.wall).c_str(),
                    Ratio(m.first, am.first).c_str(), Ratio(m.first, sm.first).c_str(),
                    Ratio(m.rate, am.rate).c_str(), Ratio(m.rate, sm.rate).c_str());
    }
    const Row* utp = nullptr;
    const Row* tcp = nullptr;
    for (const auto& r : rows) {
        if (r.seeder == engine && r.label == "engine, uTP only" && !r.runs.empty())
            utp = &r;
        if (r.seeder == engine && r.label == "engine, TCP only" && !r.runs.empty())
            tcp = &r;
    }
    // Needs a successful run of both rows, so --only can leave this line out.
    if (utp && tcp)
        std::printf("\nuTP / TCP rate between two engine sessions: %s\n",
                    Ratio(MedianOf(utp->runs).rate, MedianOf(tcp->runs).rate).c_str());
    return 0;
}
