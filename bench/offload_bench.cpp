// How many times a web seed sends each byte when a swarm of daemons fetches the same content.
// N daemons, each listening on its own loopback address (127.0.0.10, .11, ...), one content that
// at first only an nginx web seed has (a per-connection rate), an opentracker; every task is added
// at once. Runs, each with fresh daemons, tracker and web server:
//   limit  VIP level 0: web seeds held back while the swarm is fast enough
//   full   VIP level 1: web seeds unrestrained
//   web    no tracker, so no swarm: every daemon takes everything from the web seed
//   aria2  N aria2c with the web seed in the torrent's url-list, same tracker
// Web bytes are what nginx sent ($body_bytes_sent of every request), over the content's size.
//
//   offload_bench [--daemons 8] [--mib 32] [--piece-kib 256] [--rate-kib 2048] [--rounds 1]
//                 [--runs limit,full,web,aria2] [--daemon PATH] [--engine-settings n=v,...]
//                 [--png FILE] [--trace 1]
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ChildProcess.h"
#include "KVControlClient.h"
#include "Net.h"
#include "Servers.h"
#include "TaskStatusRecord.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "kvdlservice.pb.h"

namespace {

namespace fs = std::filesystem;
namespace pb = ORBIVEX_NAMESPACE;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Sizes are kept in the units of the command line and converted where used: mib shifted left by 20
// and rate_kib by 10 give bytes, piece_kib is multiplied by 1024. The defaults are repeated by
// hand in the text of Usage(), so the two have to change together.
struct Options {
    int daemons = 8;
    std::uint64_t mib = 32;
    int piece_kib = 256;
    std::uint64_t rate_kib = 2048;
    int rounds = 1;
    std::vector<std::string> runs = {"limit", "full", "web", "aria2"};
    std::string engine_settings;
    std::string png;
    // a line per second: each daemon's progress, download rate, web rate and connections
    bool trace = false;
};

// Empty items are dropped: "limit,,web," gives two names, and "," gives an empty list, which Parse
// rejects.
std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

// Exits with 2, so a caller can tell a bad command line from a run that did not finish, for which
// main returns 1. Being noreturn, it can end an if/else chain with no value to return after it.
[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: offload_bench [--daemons 8] [--mib 32] [--piece-kib 256] "
                 "[--rate-kib 2048] [--rounds 1] [--runs limit,full,web,aria2] [--daemon PATH] "
                 "[--engine-settings n=v,...] [--png FILE] [--trace 1]\n");
    std::exit(2);
}

// Bad input ends the process here, so a returned Options has passed the range check below. The
// --daemon path is the one option not stored in it: it goes straight to bench::UseDaemonBinary,
// before any daemon is made.
Options Parse(int argc, char** argv) {
    Options o;
    // argv[0] plus name/value pairs is an odd count: "--mib 64" gives argc 3. An even count means
    // some option lacks its value.
    if (argc % 2 == 0)
        Usage();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const std::string v = argv[i + 1];
        if (k == "--daemons")
            o.daemons = std::atoi(v.c_str());
        else if (k == "--mib")
            o.mib = std::strtoull(v.c_str(), nullptr, 10);
        else if (k == "--piece-kib")
            o.piece_kib = std::atoi(v.c_str());
        else if (k == "--rate-kib")
            o.rate_kib = std::strtoull(v.c_str(), nullptr, 10);
        else if (k == "--rounds")
            o.rounds = std::atoi(v.c_str());
        else if (k == "--runs")
            o.runs = Split(v);
        else if (k == "--daemon")
            bench::UseDaemonBinary(v);
        else if (k == "--engine-settings")
            o.engine_settings = v;
        else if (k == "--png")
            o.png = v;
        else if (k == "--trace")
            o.trace = v == "1";
        else
            Usage();
    }
    if (o.daemons < 1 || o.daemons > 200 || o.mib < 1 || o.piece_kib < 16 || o.rounds < 1 ||
        o.runs.empty())
        Usage();
    return o;
}

std::string Address(int i) {
    return "127.0.0." + std::to_string(10 + i);
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One sample of the swarm: web bytes the daemons counted and the share of all wanted bytes done.
struct Sample {
    // Seconds since the run's start, taken before the daemons are polled for this sample.
    double t = 0;
    // Summed over all daemons from their own counters; stays 0 in aria2 runs, which have no such
    // counter to read.
    double web_bytes = 0;
    // From 0 to 1. In aria2 runs it is the share of clients finished, so it rises in steps of 1/N.
    double progress = 0;
};

// ok starts false, so a run that returns early on a setup error counts as failed without further
// work. DaemonRun and Aria2Run fill ok, last_done, shares and timeline; main adds the two figures
// from nginx's log once the run is over.
struct Outcome {
    bool ok = false;
    double web_over_content = 0;      // nginx's bytes sent / content size
    double last_done = 0;             // seconds from the first add to the last daemon done
    // Left empty by Aria2Run.
    std::vector<double> shares;       // each daemon's web bytes / content, as it counted them
    std::size_t web_connections = 0;  // distinct connections nginx served
    std::vector<Sample> timeline;
};

// Reads each access log line as method, URI, status and bytes, separated by blanks, with the
// connection id at its end. Returns the byte total and puts the number of distinct ids in
// *connections.
std::uint64_t BytesSent(const TQ::testing::NginxServer& web, std::size_t* connections) {
    std::uint64_t sum = 0;
    std::vector<std::string> seen;
    for (const auto& line : web.AccessLog()) {
        std::istringstream in(line);
        std::string method, uri, status;
        std::uint64_t bytes = 0;
        // A line whose fourth field is not a number adds no bytes, but its connection is still
        // counted below.
        if (in >> method >> uri >> status >> bytes)
            sum += bytes;
        // The six characters of " conn=" are skipped and the rest of the line is taken as the id,
        // so the log format must keep this field last.
        const auto c = line.rfind(" conn=");
        if (c != std::string::npos)
            seen.push_back(line.substr(c + 6));
    }
    // std::unique drops only neighbouring duplicates, so equal ids have to be sorted together
    // first.
    std::sort(seen.begin(), seen.end());
    *connections = static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
    return sum;
}

// How many times nginx sent each piece, from the ranges of its log: a histogram, and where the
// pieces sent more than twice lie.
void PrintCopies(const TQ::testing::NginxServer& web, std::uint64_t size, int piece) {
    // Rounds up, so a shorter last piece gets its own slot. 32 MiB in 256 KiB pieces gives 128.
    const std::size_t pieces = static_cast<std::size_t>((size + piece - 1) / piece);
    std::vector<double> copies(pieces, 0);
    for (const auto& line : web.AccessLog()) {
        std::istringstream in(line);
        std::string method, uri, status;
        std::uint64_t bytes = 0;
        if (!(in >> method >> uri >> status >> bytes))
            continue;
        // The start offset follows the 12 characters of "range=bytes="; strtoull stops at the dash
        // after it. A request with no such range is taken to start at byte 0.
        const auto r = line.find("range=bytes=");
        std::uint64_t from = 0;
        if (r != std::string::npos)
            from = std::strtoull(line.c_str() + r + 12, nullptr, 10);
        // Splits the bytes sent at piece borders and credits each piece with the fraction it got.
        // With 262144-byte pieces, 100000 bytes from offset 200000 add 62144/262144 (0.24) to
        // piece 0 and 37856/262144 (0.14) to piece 1. The length comes from the bytes sent, not
        // from the end of the requested range, so an aborted request counts for what went out.
        for (std::uint64_t at = from; at < from + bytes;) {
            const std::uint64_t p = at / static_cast<std::uint64_t>(piece);
            const std::uint64_t end = std::min(from + bytes, (p + 1) * piece);
            // Keeps the index inside copies when a log line reaches past the content; the walk
            // still moves on to its end.
            if (p < pieces)
                copies[p] += static_cast<double>(end - at) / piece;
            at = end;
        }
    }
    std::map<int, int> histogram;
    std::string many;
    for (std::size_t i = 0; i < pieces; ++i) {
        // Rounds to the nearest whole copy: 1.4 counts as 1 and 2.5 as 3, so small overlaps
        // between requests do not show up as extra copies.
        const int c = static_cast<int>(copies[i] + 0.5);
        ++histogram[c];
        if (c > 2)
            many += " " + std::to_string(i) + "x" + std::to_string(c);
    }
    std::printf("  pieces by copies sent:");
    for (const auto& [c, n] : histogram)
        std::printf(" %dx:%d", c, n);
    std::printf("\n  sent more than twice:%s\n", many.c_str());
}

// Returns false when the exchange fails, the daemon refuses or the record has another size. r is
// then left as it was, and DaemonRun relies on that to go on with the last good record.
bool Status(TQ::KVControlClient& client, const std::string& key, TQ::TaskStatusRecord& r) {
    pb::KVTaskCommand query;
    query.set_type(pb::QUERY_STATUS);
    query.set_session(client.Session());
    query.set_task_key(key);
    pb::KVTaskCommandResult result;
    std::string error;
    if (!client.Exec(query, result, error) || result.code() != pb::OK ||
        result.data().size() != sizeof(TQ::TaskStatusRecord))
        return false;
    // The record travels as the raw bytes of the struct, so daemon and bench must be built with
    // the same layout. The size check above guards the copy but cannot notice fields that changed
    // places.
    std::memcpy(&r, result.data().data(), sizeof r);
    return true;
}

// Members are destroyed in reverse order, so the client goes before the daemon it is connected to.
// done_at stays -1 until the task is complete, and last starts zeroed so that it can be summed
// before the first answer arrives.
struct Member {
    std::unique_ptr<bench::BenchDaemon> daemon;
    std::unique_ptr<TQ::KVControlClient> client;
    std::string key;
    double done_at = -1;
    TQ::TaskStatusRecord last{};
};

// N daemons fetch the torrent; full selects VIP level 1.
Outcome DaemonRun(const Options& o, const fs::path& dir, const std::string& torrent,
                  const std::string& tracker, const std::string& url, bool full) {
    // Works in two passes, first bringing up every daemon with its session, then adding the tasks,
    // so that no daemon gets a head start while others are still starting. Any setup error returns
    // this Outcome with ok still false.
    Outcome out;
    std::vector<Member> swarm(static_cast<std::size_t>(o.daemons));
    for (int i = 0; i < o.daemons; ++i) {
        auto& m = swarm[static_cast<std::size_t>(i)];
        const fs::path home = dir / ("d" + std::to_string(i));
        fs::create_directories(home);
        // Binding each daemon to its own address makes it look like a separate host to the tracker
        // and to the others. Settings from the command line are appended after this entry.
        std::string settings =
            "listen_interfaces=" + Address(i) + ":" + std::to_string(TQ::testing::FreeTcpPort());
        if (!o.engine_settings.empty())
            settings += "," + o.engine_settings;
        m.daemon = std::make_unique<bench::BenchDaemon>(
            home.string(),
            std::map<std::string, std::string>{{"RERERIDAZE_ENGINE_SETTINGS", settings}});
        m.client = std::make_unique<TQ::KVControlClient>();
        std::string error;
        pb::KVCommandResult opened;
        if (!m.daemon->Ready() || !m.client->Connect(m.daemon->port(), error) ||
            !m.client->OpenSession("offload-bench", "swarm", opened, error) ||
            opened.code() != pb::OK) {
            std::fprintf(stderr, "daemon %d did not start or refused a session: %s\n", i,
                         error.c_str());
            return out;
        }
        // The VIP level is set before the session has a task, so no part of the download runs
        // under another level.
        pb::KVCommand set;
        set.set_type(pb::SET_SESSION);
        set.set_session(m.client->Session());
        set.mutable_setting()->set_vip(full ? 1 : 0);
        pb::KVCommandResult r;
        if (!m.client->Exec(set, r, error) || r.code() != pb::OK) {
            std::fprintf(stderr, "daemon %d: SET_SESSION failed: %s\n", i, error.c_str());
            return out;
        }
    }
    // Daemon startup is left out of the timing; the time taken by the ADD_TASK calls themselves is
    // included.
    const auto start = Clock::now();
    for (int i = 0; i < o.daemons; ++i) {
        auto& m = swarm[static_cast<std::size_t>(i)];
        const fs::path home = dir / ("d" + std::to_string(i));
        pb::KVCommand add;
        add.set_type(pb::ADD_TASK);
        add.set_session(m.client->Session());
        pb::KVTaskParam* task = add.mutable_task();
        // The torrent made for daemon runs carries neither trackers nor a url-list, so web seed
        // and tracker both come from this message. With an empty tracker string the task gets
        // none, which is what keeps the "web" run without a swarm.
        task->set_torrent_path(torrent);
        task->set_save_path((home / "data").string());
        task->set_resume_path((home / "task.resume").string());
        task->add_web_seeds(url);
        // a task's trackers replace the torrent file's
        if (!tracker.empty())
            task->add_trackers(tracker);
        pb::KVCommandResult r;
        std::string error;
        if (!m.client->Exec(add, r, error) || r.code() != pb::OK) {
            std::fprintf(stderr, "daemon %d: ADD_TASK failed: %s %s\n", i, error.c_str(),
                         r.error().c_str());
            return out;
        }
        m.key = r.task_key();
    }
    const double content = static_cast<double>(o.mib << 20);
    // Ten minutes from the first add. After that the loop gives up, and the run is reported as not
    // all done.
    const auto deadline = start + 600s;
    std::size_t done = 0;
    while (done < swarm.size() && Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        Sample s;
        s.t = Seconds(Clock::now() - start);
        for (auto& m : swarm) {
            // A finished member is no longer queried, so its record stays as it was on completion.
            // total_wanted must be above 0 because a zeroed or not yet filled record has 0 of 0
            // bytes and would look complete.
            if (m.done_at < 0 && Status(*m.client, m.key, m.last) && m.last.total_wanted > 0 &&
                m.last.total_wanted_done == m.last.total_wanted) {
                m.done_at = s.t;
                ++done;
            }
            // Uses the last good record even when this query failed, so the curve does not dip to
            // zero on a missed answer.
            s.web_bytes += static_cast<double>(m.last.total_web_downloaded);
            // Divided by the bytes wanted by the whole swarm: with 8 daemons, 4 complete and 4
            // half way give 0.75.
            s.progress += static_cast<double>(m.last.total_wanted_done) /
                          (content * static_cast<double>(swarm.size()));
        }
        out.timeline.push_back(s);
        // Ten samples at 100 ms each are about one second, plus the time the queries take.
        if (o.trace && out.timeline.size() % 10 == 0) {
            // progress %, download KiB/s, web KiB/s, connections
            std::printf("  %5.1fs", s.t);
            for (const auto& m : swarm)
                std::printf(" | %3.0f %5.0f %5d %2d", 100.0 * m.last.progress,
                            m.last.download_rate / 1024.0, m.last.web_download_payload_rate / 1024,
                            m.last.num_connections);
            std::printf("\n");
        }
    }
    out.ok = done == swarm.size();
    // last_done starts at 0, so the -1 of an unfinished daemon never wins. After a timeout this is
    // the time of the last daemon that did finish.
    for (const auto& m : swarm)
        out.last_done = std::max(out.last_done, m.done_at);
    // the web totals take in the last second at the next tick
    std::this_thread::sleep_for(2500ms);
    // Queries finished members once more, since the loop stopped asking them at completion. If a
    // query fails, the earlier record is used.
    for (auto& m : swarm) {
        Status(*m.client, m.key, m.last);
        out.shares.push_back(static_cast<double>(m.last.total_web_downloaded) / content);
    }
    return out;
}

// N aria2c, each bound to its own loopback address, seeding on until the last one is done.
Outcome Aria2Run(const Options& o, const fs::path& dir, const std::string& torrent) {
    Outcome out;
    std::vector<std::unique_ptr<TQ::testing::ChildProcess>> procs;
    std::vector<fs::path> files;
    // Taken before the first process is started, so unlike DaemonRun this time includes the
    // clients' startup.
    const auto start = Clock::now();
    // Must be the file name main gave the content, since aria2 saves under the name in the torrent
    // and the ".done" marker is looked for next to it.
    const std::string name = "content.bin";
    // aria2 runs this once a download is complete and goes on seeding
    const fs::path hook = dir / "done.sh";
    {
        // aria2 passes the hook a GID, the number of files and the path of the first file, so $3
        // is the downloaded file. The inner scope closes the script before it can be run; Linux
        // refuses to execute a file still open for writing.
        std::ofstream f(hook);
        f << "#!/bin/sh\ntouch \"$3.done\"\n";
    }
    fs::permissions(hook, fs::perms::owner_all);
    for (int i = 0; i < o.daemons; ++i) {
        const fs::path home = dir / ("a" + std::to_string(i));
        fs::create_directories(home);
        files.push_back(home / name);
        // A seed ratio of 0.0 means seeding with no ratio limit, so early finishers keep serving
        // the rest. DHT, local discovery and peer exchange are off, leaving the tracker as the way
        // to find peers. --stop-with-process ends the clients if the bench itself goes away.
        procs.push_back(TQ::testing::ChildProcess::Start(
            {"aria2c", "--seed-ratio=0.0", "--dir=" + home.string(), "--interface=" + Address(i),
             "--listen-port=" + std::to_string(TQ::testing::FreeTcpPort()), "--enable-dht=false",
             "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
             "--disable-ipv6=true", "--file-allocation=none", "--summary-interval=0",
             "--console-log-level=warn", "--auto-save-interval=0", "--save-session-interval=0",
             "--dht-file-path=" + (home / "dht.dat").string(),
             "--on-bt-download-complete=" + hook.string(),
             "--stop-with-process=" + std::to_string(::getpid()), torrent},
            {}, (home / "aria2.log").string()));
    }
    std::vector<double> done_at(files.size(), -1);
    std::size_t done = 0;
    const auto deadline = start + 600s;
    while (done < files.size() && Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        Sample s;
        s.t = Seconds(Clock::now() - start);
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::error_code ec;
            // The error_code overload does not throw; a failed check reads as not done yet and is
            // repeated at the next tick.
            if (done_at[i] < 0 && fs::exists(files[i].string() + ".done", ec)) {
                done_at[i] = s.t;
                ++done;
            }
        }
        s.progress = static_cast<double>(done) / static_cast<double>(files.size());
        out.timeline.push_back(s);
    }
    out.ok = done == files.size();
    for (double t : done_at)
        out.last_done = std::max(out.last_done, t);
    return out;
}

// Takes a copy because it sorts. For an even count it returns the upper of the two middle values:
// {1, 2, 3, 4} gives 3.
double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Writes the samples and a small Python script into dir and runs the script with the CSV and the
// PNG path as its two arguments.
void Plot(const Options& o, const fs::path& dir,
          const std::map<std::string, std::vector<Sample>>& timelines) {
    const fs::path csv = dir / "timeline.csv";
    {
        std::ofstream f(csv);
        // These column names are the keys the script below looks up in each row.
        f << "run,t,web_mib,progress\n";
        for (const auto& [run, samples] : timelines)
            for (const auto& s : samples)
                f << run << "," << s.t << "," << s.web_bytes / 1048576.0 << "," << s.progress
                  << "\n";
    }
    const fs::path script = dir / "plot.py";
    {
        std::ofstream f(script);
        // The Agg backend draws without a display. aria2 is left out of the upper graph because
        // its samples carry no web bytes.
        f << "import csv, sys\n"
             "import matplotlib\nmatplotlib.use('Agg')\n"
             "import matplotlib.pyplot as plt\n"
             "runs = {}\n"
             "for row in csv.DictReader(open(sys.argv[1])):\n"
             "    runs.setdefault(row['run'], []).append(row)\n"
             "fig, (a, b) = plt.subplots(2, 1, sharex=True, figsize=(9, 7))\n"
             "colors = dict(limit='tab:orange', full='tab:blue', web='tab:green', "
             "aria2='tab:red')\n"
             "for name, rows in runs.items():\n"
             "    t = [float(r['t']) for r in rows]\n"
             "    c = colors.get(name)\n"
             "    if name != 'aria2':\n"
             "        a.plot(t, [float(r['web_mib']) for r in rows], label=name, color=c)\n"
             "    b.plot(t, [float(r['progress']) for r in rows], label=name, color=c)\n"
             "a.set_ylabel('web MiB received (all daemons)')\n"
             "b.set_ylabel('swarm progress (aria2: share of clients done)')\n"
             "b.set_xlabel('seconds')\n"
             "a.legend(); b.legend()\n"
             "fig.savefig(sys.argv[2], dpi=90)\n";
    }
    const std::string cmd =
        "/usr/bin/python3 '" + script.string() + "' '" + csv.string() + "' '" + o.png + "'";
    // A failed drawing is only reported; the figures are already printed and the exit status does
    // not change.
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "drawing %s failed (python3-matplotlib installed?)\n", o.png.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    TQ::testing::TempDir dir("offload-bench");
    const fs::path www = dir / "www";
    fs::create_directories(www);
    const std::string content = (www / "content.bin").string();
    TQ::testing::WriteRandomFile(content, o.mib << 20, 24);
    const int piece = o.piece_kib * 1024;
    // Made for its info hash, which the tracker needs before its announce URL is known. Trackers
    // and url-list lie outside the hashed info dictionary, so the torrents made for the runs share
    // this hash as long as content and piece size are the same.
    const auto probe = TQ::testing::MakeTorrent(content, dir / "probe.torrent", {}, {}, piece);

    std::printf(
        "%d daemons, %llu MiB content, %d KiB pieces, web seed %llu KiB/s per connection, %d "
        "rounds\n",
        o.daemons, static_cast<unsigned long long>(o.mib), o.piece_kib,
        static_cast<unsigned long long>(o.rate_kib), o.rounds);
    if (!o.engine_settings.empty())
        std::printf("engine settings: %s\n", o.engine_settings.c_str());
    std::printf("%-6s %5s %8s %9s %6s   %s\n", "run", "round", "web/cont", "last done", "conns",
                "daemon shares (web bytes / content)");

    // Keyed by run name, collecting one value per round for the medians at the end.
    std::map<std::string, std::vector<double>> ratio, last;
    std::map<std::string, std::vector<Sample>> timelines;
    bool all_ok = true;
    // Counts across rounds, so every run gets a new directory: two rounds of four runs use run0 to
    // run7.
    int n = 0;
    for (int round = 1; round <= o.rounds; ++round) {
        for (const auto& run : o.runs) {
            const fs::path rdir = dir / ("run" + std::to_string(n++));
            fs::create_directories(rdir);
            // fresh servers each run: no peers remembered by the tracker, a clean access log
            TQ::testing::OpenTracker tracker({probe.info_hash_hex});
            TQ::testing::NginxServer web(www.string(), o.rate_kib << 10);
            const std::string url = web.Url("content.bin");
            Outcome r;
            if (run == "aria2") {
                // aria2 is given nothing but the torrent, so tracker and web seed have to be
                // inside it.
                const auto t = TQ::testing::MakeTorrent(content, (rdir / "t.torrent").string(),
                                                        {tracker.AnnounceUrl()}, {url}, piece);
                r = Aria2Run(o, rdir, t.path);
            } else if (run == "limit" || run == "full" || run == "web") {
                const auto t =
                    TQ::testing::MakeTorrent(content, (rdir / "t.torrent").string(), {}, {}, piece);
                // "web" runs at VIP level 1 like "full", so the two differ in the swarm alone.
                r = DaemonRun(o, rdir, t.path, run == "web" ? "" : tracker.AnnounceUrl(), url,
                              run != "limit");
            } else {
                Usage();
            }
            // every connection closed, so nginx has logged every request
            std::this_thread::sleep_for(500ms);
            std::size_t conns = 0;
            // BytesSent also fills conns, so this has to come before conns is read.
            r.web_over_content =
                static_cast<double>(BytesSent(web, &conns)) / static_cast<double>(o.mib << 20);
            r.web_connections = conns;
            if (o.trace)
                PrintCopies(web, o.mib << 20, piece);
            std::printf("%-6s %5d %7.2fx %8.1fs %6zu  ", run.c_str(), round, r.web_over_content,
                        r.last_done, r.web_connections);
            for (double s : r.shares)
                std::printf(" %.2f", s);
            std::printf("%s\n", r.ok ? "" : "  (NOT ALL DONE)");
            std::fflush(stdout);
            all_ok = all_ok && r.ok;
            ratio[run].push_back(r.web_over_content);
            last[run].push_back(r.last_done);
            // One curve per run name is drawn, the one from the first round.
            if (round == 1)
                timelines[run] = r.timeline;
        }
    }
    std::printf("\nmedians over %d rounds:\n%-6s %8s %9s %12s\n", o.rounds, "run", "web/cont",
                "last done", "/ web only");
    // count() is asked first because last["web"] would insert an empty entry. Without a web run
    // the value is 0 and the last column is left out.
    const double web_only = last.count("web") ? Median(last["web"]) : 0;
    for (const auto& run : o.runs) {
        const double l = Median(last[run]);
        std::printf("%-6s %7.2fx %8.1fs", run.c_str(), Median(ratio[run]), l);
        // A median of 12 s against 48 s for the web seed alone prints 0.25x.
        if (web_only > 0)
            std::printf(" %11.2fx", l / web_only);
        std::printf("\n");
    }
    if (!o.png.empty())
        Plot(o, fs::path(dir.path()), timelines);
    return all_ok ? 0 : 1;
}
