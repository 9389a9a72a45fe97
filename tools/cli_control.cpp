/*
 * Turns a command line into requests to the daemon and prints the answer as text or, with --json,
 * as JSON. A command parses its arguments first, then connects through Control and in most cases
 * signs in, sends its request with Exec and turns the result code into an exit status with Report.
 * The helpers in between return -1 to go on and an exit status to stop, so callers test for rc >=
 * 0 and pass it up. A session that Control opened for the command is closed when Control is
 * destroyed.
 */
#include "cli_control.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "KVControlClient.h"
#include "KVNoProgress.h"
#include "KVStatusFields.h"
#include "KVStringConvert.h"
#include "KVTorrentTrackers.h"
#include "cli_args.h"
#include "cli_status.h"
#include "kvdlservice.pb.h"

namespace TQ::cli {

namespace pb = ORBIVEX_NAMESPACE;
using json = nlohmann::ordered_json;

namespace {

// Resolves against this process's working directory and folds "." and ".." by text alone, without
// following links: in /home/u, "a/../b.torrent" becomes "/home/u/b.torrent". An empty path stays
// empty instead of becoming the working directory, and one that cannot be resolved is returned as
// given.
std::string Absolute(const std::string& path) {
    if (path.empty())
        return path;
    std::error_code ec;
    const auto abs = std::filesystem::absolute(std::filesystem::u8path(path), ec);
    return ec ? path : abs.lexically_normal().u8string();
}

// A path as the daemon names it: absolute, since the daemon has its own working directory, and
// with --wine on wine's Z: drive, which maps the Unix root, for a daemon that runs under wine.
std::string DaemonPath(const Args& args, const std::string& path) {
    std::string out = Absolute(path);
    if (!args.Has("--wine") || out.empty() || out[0] != '/')
        return out;
    // The drive goes in front, then each slash is turned: "/data/a.torrent" becomes
    // "Z:\data\a.torrent".
    out.insert(0, "Z:");
    for (char& c : out) {
        if (c == '/')
            c = '\\';
    }
    return out;
}

void PrintJson(const json& j) {
    std::printf("%s\n", j.dump(2).c_str());
}

// Protobuf gives an empty name for a number its enum does not have, so such a code is shown by
// number, as in "code 77".
std::string CodeName(int code) {
    const std::string& name = pb::ResultCode_Name(static_cast<pb::ResultCode>(code));
    return name.empty() ? "code " + std::to_string(code) : name;
}

// Reports a result code; OK is silent. Returns the exit status.
int Report(const Args& args, int code, json extra = json::object()) {
    // JSON output is printed for OK as well, so a script gets an object for success and refusal
    // alike. The extra keys follow code and name in the order they were added, because json is the
    // ordered kind; an extra key called "code" or "name" would replace the value set here.
    if (args.Json()) {
        json j;
        j["code"] = code;
        j["name"] = CodeName(code);
        for (auto& [k, v] : extra.items())
            j[k] = v;
        PrintJson(j);
    } else if (code != pb::OK) {
        std::fprintf(stderr, "error: %s (%d)\n", CodeName(code).c_str(), code);
    }
    return code == pb::OK ? kOk : kFailed;
}

int TransportError(const Args& args, const std::string& error) {
    // The object has "error" but no "code", which tells a failed exchange from a request the
    // daemon answered with a refusal. The text line goes to standard error in both modes, so
    // standard output stays pure JSON.
    if (args.Json()) {
        json j;
        j["error"] = error;
        PrintJson(j);
    }
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return kFailed;
}

// A connection to the daemon, signed in for the life of the command unless a token was given.
class Control {
public:
    // Only a reference is kept, so args must outlive this object. The commands declare args before
    // the Control, and locals are destroyed in reverse order.
    explicit Control(const Args& args) : args_(args) {}
    ~Control() {
        // Only a session opened by SignIn is closed here. One given with --session belongs to the
        // user, who may want it for further commands.
        if (!own_session_)
            return;
        pb::KVCommand bye;
        bye.set_type(pb::DISCONNECT);
        bye.set_session(client_->Session());
        pb::KVCommandResult ignored;
        std::string error;
        // The result and error are dropped: the command has already reported and settled its exit
        // status by the time this runs.
        client_->Exec(bye, ignored, error);
    }
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // Connects; returns an exit status when that fails, else -1.
    int Open() {
        // Thirty seconds unless --timeout says otherwise, which may be 1 second to one day
        // (86400).
        long long seconds = 30;
        if (args_.Has("--timeout") &&
            !ParseInt(args_.Get("--timeout"), "--timeout", 1, 86400, seconds))
            return kUsage;
        client_ = std::make_unique<KVControlClient>(std::chrono::seconds(seconds));
        std::string error;
        bool ok = false;
        // --port wins when --runtime is given too; with neither there is nothing to connect to,
        // which is a usage error.
        if (args_.Has("--port")) {
            long long port = 0;
            if (!ParseInt(args_.Get("--port"), "--port", 1, 65535, port))
                return kUsage;
            // The range check above keeps the port within 16 bits, so the cast loses nothing.
            ok = client_->Connect(static_cast<std::uint16_t>(port), error);
        } else if (args_.Has("--runtime")) {
            ok = client_->ConnectRuntime(args_.Get("--runtime"), error);
        } else {
            return UsageError("missing --runtime FILE or --port N");
        }
        return ok ? -1 : TransportError(args_, error);
    }

    // Opens a session unless --session names one; returns an exit status on failure, else -1.
    int SignIn() {
        // The given token is adopted without opening a session, and own_session_ stays false so
        // that the destructor leaves it open.
        if (args_.Has("--session")) {
            client_->SetSession(args_.Get("--session"));
            return -1;
        }
        pb::KVCommandResult result;
        std::string error;
        if (!client_->OpenSession(ClientId(), args_.Get("--client-tag"), result, error))
            return TransportError(args_, error);
        if (result.code() != pb::OK)
            return Report(args_, result.code());
        // Set only once the daemon has answered OK, so a refused or failed sign-in sends no
        // DISCONNECT.
        own_session_ = true;
        return -1;
    }

    std::string ClientId() const {
        return args_.Has("--client-id") ? args_.Get("--client-id") : "rereridaze-cli";
    }
    // Valid only after Open() has got as far as creating the client; before that the pointer is
    // null. The commands return at once when Open() fails.
    KVControlClient& client() { return *client_; }

private:
    const Args& args_;
    std::unique_ptr<KVControlClient> client_;
    bool own_session_ = false;
};

// Runs a command; on transport failure returns its exit status, else -1.
int Exec(const Args& args, Control& control, pb::KVCommand& command, pb::KVCommandResult& result) {
    // A request made before signing in, such as the one in Platform, leaves the session field
    // unset instead of sending an empty token.
    if (!control.client().Session().empty())
        command.set_session(control.client().Session());
    std::string error;
    if (!control.client().Exec(command, result, error))
        return TransportError(args, error);
    return -1;
}

int Exec(const Args& args, Control& control, pb::KVTaskCommand& command,
         pb::KVTaskCommandResult& result) {
    command.set_session(control.client().Session());
    std::string error;
    if (!control.client().Exec(command, result, error))
        return TransportError(args, error);
    return -1;
}

// The command line alone, checked against the command's table entry and, when given, `valid`
// (which says what is wrong, or returns nullptr); -1 when it is usable, else the usage status.
int Parse(const Command& command, const std::vector<std::string>& in, Args& args,
          const std::function<const char*(const Args&)>& valid = nullptr) {
    if (!ParseArgs(command, in, args))
        return kUsage;
    // The check runs after ParseArgs has accepted the line, so it may index operands up to the
    // minimum the table entry demands.
    if (valid) {
        if (const char* wrong = valid(args))
            return UsageError(std::string(command.name) + ": " + wrong);
    }
    return -1;
}

// Connects and, unless told not to, signs in; returns -1 when the command may go on.
int Open(const Args& args, std::unique_ptr<Control>& control, bool sign_in = true) {
    // The Control is handed to the caller, so the session lasts until the caller's scope ends.
    // Sign-in is tried only when the connection was made, that is when rc is still -1.
    control = std::make_unique<Control>(args);
    int rc = control->Open();
    if (rc < 0 && sign_in)
        rc = control->SignIn();
    return rc;
}

// Sends a finished request and reports the result code.
template <typename Request, typename Result>
int Run(const Args& args, Request& command) {
    // Destroyed on return, after Report has printed, so the DISCONNECT is the last thing sent.
    std::unique_ptr<Control> control;
    if (int rc = Open(args, control); rc >= 0)
        return rc;
    Result result;
    if (int rc = Exec(args, *control, command, result); rc >= 0)
        return rc;
    return Report(args, result.code());
}

// A task command on KEY (the first positional argument) with nothing in the result but its code.
int SimpleTaskCommand(const Command& c, const std::vector<std::string>& in,
                      pb::TaskCommandType type) {
    Args args;
    if (int rc = Parse(c, in, args); rc >= 0)
        return rc;
    pb::KVTaskCommand command;
    command.set_type(type);
    // The table entry of a command that comes through here must demand at least one operand, since
    // nothing here checks that there is one.
    command.set_task_key(args.positional[0]);
    return Run<pb::KVTaskCommand, pb::KVTaskCommandResult>(args, command);
}

json TorrentJson(const pb::KVTorrentInfo& t) {
    json j;
    j["file_count"] = t.file_count();
    j["total_size"] = t.total_size();
    if (t.has_info_hash_hex())
        j["info_hash"] = t.info_hash_hex();
    // Made an array from the start so that a torrent without listed files prints [] and not null.
    json files = json::array();
    for (int i = 0; i < t.file_paths_size(); ++i) {
        json f;
        f["path"] = t.file_paths(i);
        // The sizes are a separate list and may be shorter than the paths; a file without one gets
        // no "size" key, which differs from a size of 0.
        if (i < t.file_sizes_size())
            f["size"] = t.file_sizes(i);
        files.push_back(f);
    }
    j["files"] = files;
    return j;
}

json TaskParamJson(const pb::KVTaskParam& p) {
    json j;
    j["torrent_path"] = p.torrent_path();
    j["save_path"] = p.save_path();
    j["name"] = p.name();
    j["resume_path"] = p.resume_path();
    j["split_large_file"] = p.split_large_file();
    j["seed"] = p.seed();
    j["start"] = p.start();
    // Goes through a vector because a repeated protobuf field is no type the JSON library is told
    // about here; an empty field still prints as [].
    auto list = [](const auto& field) {
        return json(std::vector<std::string>(field.begin(), field.end()));
    };
    j["web_seeds"] = list(p.web_seeds());
    j["external_web_seeds"] = list(p.external_web_seeds());
    j["vip_web_seeds"] = list(p.vip_web_seeds());
    j["svip_web_seeds"] = list(p.svip_web_seeds());
    j["trackers"] = list(p.trackers());
    return j;
}

// Divides by 1024 until the number is below it or the units run out: 1536 gives "1.5 KiB", 1023
// gives "1023 B". Past the last unit the number just grows, so 1024 TiB stays "1024.0 TiB". Bytes
// are shown without a decimal.
std::string Human(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (bytes >= 1024 && u < 4) {
        bytes /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
    return buf;
}

// Set by the signal handler and polled by Watch. The handler does nothing but this store, since
// little else, printing included, is allowed inside one.
std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int) {
    g_interrupted = true;
}

// Queries the status record of KEY; an exit status on failure, else -1.
int QueryStatus(const Args& args, Control& control, const std::string& key,
                TaskStatusRecord& record) {
    pb::KVTaskCommand command;
    command.set_type(pb::QUERY_STATUS);
    command.set_task_key(key);
    pb::KVTaskCommandResult result;
    // Two ways to fail: the exchange itself, reported by Exec, and an answer other than OK,
    // reported by its code. On success nothing is printed, so callers decide what to show.
    if (int rc = Exec(args, control, command, result); rc >= 0)
        return rc;
    if (result.code() != pb::OK)
        return Report(args, result.code());
    // A record that does not decode is reported with its own size and the size of the struct here,
    // and counts as a failed exchange, not as a result code.
    if (!DecodeStatusRecord(result.data(), record))
        return TransportError(args, "status record of " + std::to_string(result.data().size()) +
                                        " bytes, expected " +
                                        std::to_string(sizeof(TaskStatusRecord)));
    return -1;
}

// Whether the task of `record` is paused: a record that may be one is compared with a second
// taken a moment later, which then replaces it. An exit status on failure, else -1.
int CheckPaused(const Args& args, Control& control, const std::string& key,
                TaskStatusRecord& record, bool& paused) {
    paused = false;
    // Returns without the wait and the second query when the record already rules a pause out.
    if (!MayBePaused(record))
        return -1;
    const auto first = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kPausedCheckGap);
    TaskStatusRecord later;
    if (int rc = QueryStatus(args, control, key, later); rc >= 0)
        return rc;
    // The time is measured, not assumed to be kPausedCheckGap, because the second query adds to
    // it. The later record must pass the test too: the task may have left the paused state in
    // between.
    paused = ActiveTimeStood(record, later,
                             std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - first)) &&
             MayBePaused(later);
    // Replaced only after the comparison, which needs both records.
    record = later;
    return -1;
}

// Two reasons "x" and "y" give "x; y". No reasons give an empty string, which Watch takes as
// nothing to say.
std::string JoinReasons(const std::vector<std::string>& reasons) {
    std::string text;
    for (const auto& r : reasons)
        text += (text.empty() ? "" : "; ") + r;
    return text;
}

// A kind may be given by word or by number, so "vip" and "3" are the same. The match is exact, and
// "VIP" is refused. On refusal `kind` is left untouched, so the caller must not go on to use it.
bool ParseWebSeedKind(const std::string& text, pb::WebSeedKind& kind) {
    static const std::map<std::string, pb::WebSeedKind> kinds = {
        {"url", pb::URL_SEED},    {"1", pb::URL_SEED},   {"external", pb::EXTERNAL_SEED},
        {"2", pb::EXTERNAL_SEED}, {"vip", pb::VIP_SEED}, {"3", pb::VIP_SEED},
        {"svip", pb::SVIP_SEED},  {"4", pb::SVIP_SEED}};
    auto it = kinds.find(text);
    if (it == kinds.end()) {
        UsageError("bad --kind: " + text);
        return false;
    }
    kind = it->second;
    return true;
}

}  // namespace

int Platform(const Command& c, const std::vector<std::string>& in) {
    Args args;
    if (int rc = Parse(c, in, args); rc >= 0)
        return rc;
    std::unique_ptr<Control> control;
    // No sign-in: this request is sent without opening a session.
    if (int rc = Open(args, control, false); rc >= 0)
        return rc;
    pb::KVCommand command;
    command.set_type(pb::GET_PLATFORM_INFO);
    pb::KVCommandResult result;
    if (int rc = Exec(args, *control, command, result); rc >= 0)
        return rc;
    json extra;
    extra["build_stamp"] = result.platform().build_stamp();
    extra["module_path"] = result.platform().module_path();
    // In text mode the details are shown for OK only, and Report then stays silent; in JSON mode
    // they travel inside the object that Report prints.
    if (!args.Json() && result.code() == pb::OK)
        std::printf("build stamp: %s\nmodule path: %s\n", result.platform().build_stamp().c_str(),
                    result.platform().module_path().c_str());
    return Report(args, result.code(), extra);
}

int Connect(const Command& c, const std::vector<std::string>& in) {
    Args args;
    if (int rc = Parse(c, in, args); rc >= 0)
        return rc;
    std::unique_ptr<Control> control;
    if (int rc = Open(args, control, false); rc >= 0)
        return rc;
    pb::KVCommandResult result;
    std::string error;
    // Opened through the client and not through SignIn, so Control does not count the session as
    // its own and sends no DISCONNECT for it. The token printed below can then be given to later
    // commands with --session.
    if (!control->client().OpenSession(control->ClientId(), args.Get("--client-tag"), result,
                                       error))
        return TransportError(args, error);
    json extra;
    if (result.has_session())
        extra["session"] = result.session();
    // The bare token, with no label, so that a shell can capture it.
    if (!args.Json() && result.code() == pb::OK)
        std::printf("%s\n", result.session().c_str());
    return Report(args, result.code(), extra);
}

int Add(const Command& c, const std::vector<std::string>& in) {
    Args args;
    if (int rc = Parse(c, in, args); rc >= 0)
        return rc;

    // The request is built in full before connecting, and the fields of options that were not
    // given stay at the message's own defaults.
    pb::KVCommand command;
    command.set_type(pb::ADD_TASK);
    pb::KVTaskParam* task = command.mutable_task();
    // The daemon has its own working directory.
    task->set_torrent_path(DaemonPath(args, args.positional[0]));
    // A missing --save reaches DaemonPath as an empty string and stays empty, so the working
    // directory is never sent in its place.
    task->set_save_path(DaemonPath(args, args.Get("--save")));
    if (args.Has("--name"))
        task->set_name(args.Get("--name"));
    if (args.Has("--resume"))
        task->set_resume_path(DaemonPath(args, args.Get("--resume")));
    if (args.Has("--seed"))
        task->set_seed(true);
    if (args.Has("--paused"))
        task->set_start(false);
    if (args.Has("--no-split"))
        task->set_split_large_file(false);
    for (const auto& u : args.All("--web-seed"))
        task->add_web_seeds(u);
    for (const auto& u : args.All("--external-seed"))
        task->add_external_web_seeds(u);
    for (const auto& u : args.All("--vip-seed"))
        task->add_vip_web_seeds(u);
    for (const auto& u : args.All("--svip-seed"))
        task->add_svip_web_seeds(u);
    // The daemon replaces a torrent's own trackers with the task's, so they travel as the task's.
    if (!args.Has("--no-torrent-trackers")) {
        // This process reads the torrent file itself, so it needs the local path: the Z: form that
        // --wine gives the daemon names nothing on this side.
        for (const auto& u : TorrentFileTrackers(Absolute(args.positional[0])))
            task->add_trackers(u);
    }
    // Added behind the torrent's own trackers. With --no-torrent-trackers these are the whole
    // list.
    for (const auto& u : args.All("--tracker"))
        task->add_trackers(u);

    std::unique_ptr<Control> control;
    if (int rc = Open(args, control); rc >= 0)
        return rc;
    pb::KVCommandResult result;
    if (int rc = Exec(args, *control, command, result); rc >= 0)
        return rc;
    json extra;
    // The details are collected whatever the result code is, so a refused task still shows its
    // error and whatever else the daemon sent back.
    extra["task_key"] = result.task_key();
    if (!result.error().empty())
        extra["error"] = result.error();
    if (result.has_task())
        extra["task"] = TaskParamJson(result.task());
    if (result.has_torrent())
        extra["torrent"] = TorrentJson(result.torrent());
    if (!args.Json()) {
        if (!result.task_key().empty())
            std::printf("task key: %s\n", result.task_key().c_str());
        if (result.has_task() && result.code() == pb::OK)
            std::printf("name: %s\n", result.task().name().c_str());
        if (result.has_torrent())
            std::printf("files: %d, total %s\n", result.torrent().file_count(),
                        Human(static_cast<double>(result.torrent().total_size())).c_str());
        // The daemon's own explanation goes to standard error; the line with the code follows from
        // Report.
        if (!result.error().empty())
            std::fprintf(stderr, "%s\n", result.error().c_str());
    }
    return Report(args, result.code(), extra);
}

int Status(const Command& c, const std::vector<std::string>& in) {
    Args args;
    if (int rc = Parse(c, in, args); rc >= 0)
        return rc;
    std::unique_ptr<Control> control;
    if (int rc = Open(args, control); rc >= 0)
        return rc;
    const std::string& key = args.positional[0];
    TaskStatusRecord record;
    if (int rc = QueryStatus(args, *control, key, record); rc >= 0)
        return rc;
    bool paused = false;
    // Must come before the reasons and the fields are worked out: it supplies the pause verdict
    // and may put a newer record in place of the first.
    if (int rc = CheckPaused(args, *control, key, record, paused); rc >= 0)
        return rc;
    const std::vector<std::string> reasons = NoProgressReasons(record, paused, key);
    json fields = StatusRecordToJson(record);
    if (args.Json()) {
        json extra;
        extra["state_name"] = TorrentStateName(record.state);
        extra["no_progress"] = reasons;
        extra["status"] = fields;
        return Report(args, pb::OK, extra);
    }
    std::printf("%-32s %s\n", "state_name", TorrentStateName(record.state));
    if (!reasons.empty())
        std::printf("%-32s %s\n", "no_progress", JoinReasons(reasons).c_str());
    // Strings are printed bare, because dump() would add quotes and escapes; other values are
    // printed as their JSON text.
    for (auto& [name, value] : fields.items())
        std::printf("%-32s %s\n", name.c_str(),
                    value.is_string() ? value.get<std::string>().c_str() : value.dump().c_str());
    return kOk;
}

int Watch(const Command& c, const std::vector<std::string>& in) {
    Args args;
    if (int rc = Parse(c, in, args); rc >= 0)
        return rc;
    long long interval = 1000;
    if (args.Has("--interval") &&
        !ParseInt(args.Get("--interval"), "--interval", 50, 600000, interval))
        return kUsage;
    std::unique_ptr<Control> control;
    if (int rc = Open(args, control); rc >= 0)
        return rc;
    // Cleared before the handler is installed, so that an interrupt arriving right after is not
    // lost.
    g_interrupted = false;
    // Without a handler Ctrl-C would end the process on the spot, and Control's destructor would
    // not run to close the session.
    std::signal(SIGINT, OnInterrupt);
    // On a terminal each poll redraws one line; into a pipe or file each poll writes a line of its
    // own.
    const bool tty = isatty(STDOUT_FILENO) != 0;
    const std::string& key = args.positional[0];
    // The last record whose active time moved, and when it came: paused is told across polls.
    TaskStatusRecord moved{};
    auto moved_at = std::chrono::steady_clock::now();
    bool first = true;
    std::string said;  // the reasons last printed, so that a line appears only when they change
    for (;;) {
        TaskStatusRecord r;
        if (int rc = QueryStatus(args, *control, key, r); rc >= 0)
            return rc;
        const auto now = std::chrono::steady_clock::now();
        // Starts the measurement anew on the first poll, when the active time has changed, or when
        // the record cannot be a paused one. Otherwise moved_at stays put and the measured time
        // grows over the polls: at --interval 50, twenty polls without a change span at least a
        // second, though one gap alone is very short.
        if (first || r.active_time != moved.active_time || !MayBePaused(r)) {
            moved = r;
            moved_at = now;
            first = false;
        }
        const bool paused =
            MayBePaused(r) &&
            ActiveTimeStood(moved, r,
                            std::chrono::duration_cast<std::chrono::milliseconds>(now - moved_at));
        const std::vector<std::string> reasons = NoProgressReasons(r, paused, key);
        const bool done = r.state == 4 || r.state == 5 || r.progress >= 1.0f;
        if (args.Json()) {
            json j;
            j["state"] = TorrentStateName(r.state);
            j["progress"] = r.progress;
            j["download_rate"] = r.download_payload_rate;
            j["upload_rate"] = r.upload_payload_rate;
            j["peers"] = r.num_peers;
            j["seeds"] = r.num_seeds;
            j["web_rates"] = {{"url", r.web_download_payload_rate},
                              {"external", r.external_download_payload_rate},
                              {"vip", r.vip_download_payload_rate},
                              {"svip", r.svip_download_payload_rate}};
            j["total_done"] = r.total_done;
            j["total_wanted"] = r.total_wanted;
            // error_text is an array of fixed size; strnlen stops at its end even when no
            // terminating zero is in it.
            if (r.has_error)
                j["error"] = std::string(r.error_text, strnlen(r.error_text, sizeof r.error_text));
            j["no_progress"] = reasons;
            // Compact, one object per line, so a reader can parse the stream line by line while it
            // grows.
            std::printf("%s\n", j.dump().c_str());
        } else {
            constexpr int kWidth = 30;
            // Adding 0.5 before the cast rounds to the nearest cell: 0.5 fills 15 of 30, while
            // 0.99 gives 30.2 and already draws a full bar.
            const int filled = static_cast<int>(r.progress * kWidth + 0.5f);
            // The clamp matters below zero too, since a negative count would become a huge string
            // length.
            std::string bar(std::max(0, std::min(kWidth, filled)), '#');
            bar.resize(kWidth, '.');
            // On a terminal the carriage return goes back to the first column and the escape
            // sequence clears the line; without it the tail of a longer earlier line would remain.
            std::printf(
                "%s[%s] %5.1f%% %-12s down %s/s up %s/s peers %d seeds %d | web %s/s ext "
                "%s/s vip %s/s svip %s/s%s",
                tty ? "\r\033[K" : "", bar.c_str(), r.progress * 100.0, TorrentStateName(r.state),
                Human(r.download_payload_rate).c_str(), Human(r.upload_payload_rate).c_str(),
                r.num_peers, r.num_seeds, Human(r.web_download_payload_rate).c_str(),
                Human(r.external_download_payload_rate).c_str(),
                Human(r.vip_download_payload_rate).c_str(),
                Human(r.svip_download_payload_rate).c_str(), tty ? "" : "\n");
            const std::string why = JoinReasons(reasons);
            // On a terminal a line break comes first, so the reasons do not run on behind the bar.
            if (why != said && !why.empty())
                std::printf("%s  no progress: %s\n", tty ? "\n" : "", why.c_str());
            // Stored even when empty, so a reason that goes away and comes back is printed again.
            said = why;
        }
        // The terminal line has no line break to push it out, and a pipe is buffered in blocks, so
        // either would show up late.
        std::fflush(stdout);
        // Tested after printing, so the record that ends the watch is shown as well.
        if (done)
            break;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval);
        // Waits in steps of 20 ms, so Ctrl-C is noticed promptly even when --interval is ten
        // minutes.
        while (!g_interrupted && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (g_interrupted)
            break;
    }
    // Leaves the bar's line, so that the shell prompt starts on a fresh one.
    if (tty && !args.Json())
        std::printf("\n");
    std::signal(SIGINT, SIG_DFL);
    // A script can tell by the status whether the watch ran to its end or was interrupted.
    return g_interrupted ? kFailed : kOk;
}

int Resume(const Command& c, const std::vector<std::string>& in) {
    return SimpleTaskCommand(c, in, pb::RESUME);
}

int Recheck(const Command& c, const std::vector<std::string>& in) {
    return SimpleTaskCommand(c, in, pb::RECHECK);
}

int Seed(const Command& c, const std::vector<std::string>& in) {
    return SimpleTaskCommand(c, in, pb::MAKE_SEED);
}

int Stop(const Command& c, const std::vector<std::string>& in) {
    Args args;
    if (int rc = Parse(c, in, args); rc >= 0)
        return rc;
    pb::KVTaskCommand command;
    command.set_type(pb::STOP);
    command.set_task_key(args.positional[0]);
    auto* stop = command.mutable_stop();
    // All three are always set: an option that was not given travels as an explicit false.
    stop->set_delete_meta_files(args.Has("--delete-files"));
    stop->set_delete_data(args.Has("--delete-data"));
    stop->set_immediate(args.Has("--immediate"));
    return Run<pb::KVTaskCommand, pb::KVTaskCommandResult>(args, command);
}

int Limit(const Command& c, const std::vector<std::string>& in) {
    Args args;
    if (int rc = Parse(c, in, args); rc >= 0)
        return rc;
    pb::KVTaskCommand command;
    command.set_type(pb::SET_OPTION);
    command.set_task_key(args.positional[0]);
    auto* option = command.mutable_option();
    long long v = 0;
    // Only the limits that were given are put into the message, so --up alone says nothing about
    // the download limit. The bounds 0 to INT32_MAX refuse negative numbers and keep the cast
    // exact.
    if (args.Has("--down")) {
        if (!ParseInt(args.Get("--down"), "--down", 0, INT32_MAX, v))
            return kUsage;
        option->set_download_limit(static_cast<std::int32_t>(v));
    }
    if (args.Has("--up")) {
        if (!ParseInt(args.Get("--up"), "--up", 0, INT32_MAX, v))
            return kUsage;
        option->set_upload_limit(static_cast<std::int32_t>(v));
    }
    return Run<pb::KVTaskCommand, pb::KVTaskCommandResult>(args, command);
}

int WebSeeds(const Command& c, const std::vector<std::string>& in) {
    Args args;
    // The first operand is a verb that the table's operand count cannot check, so it is tested
    // here, before anything is sent.
    if (int rc = Parse(c, in, args,
                       [](const Args& a) -> const char* {
                           return a.positional[0] == "add" || a.positional[0] == "remove"
                                      ? nullptr
                                      : "the first argument is add or remove";
                       });
        rc >= 0)
        return rc;
    pb::KVTaskCommand command;
    command.set_type(args.positional[0] == "add" ? pb::ADD_WEB_SEEDS : pb::REMOVE_WEB_SEEDS);
    command.set_task_key(args.positional[1]);
    // Operand 0 is the verb and operand 1 the task key; the rest are URLs, sent in the order
    // given.
    for (std::size_t i = 2; i < args.positional.size(); ++i)
        command.add_urls(args.positional[i]);
    if (args.Has("--kind")) {
        pb::WebSeedKind kind;
        if (!ParseWebSeedKind(args.Get("--kind"), kind))
            return kUsage;
        command.set_url_kind(kind);
    }
    if (args.Has("--force"))
        command.set_force(true);
    return Run<pb::KVTaskCommand, pb::KVTaskCommandResult>(args, command);
}

int Session(const Command& c, const std::vector<std::string>& in) {
    Args args;
    if (int rc = Parse(c, in, args); rc >= 0)
        return rc;
    pb::KVCommand command;
    command.set_type(pb::SET_SESSION);
    auto* setting = command.mutable_setting();
    // Pairs each option with the setter of its field, so a new setting needs one more row. The
    // setter must take a 64-bit integer to fit the member pointer.
    const struct {
        const char* option;
        void (pb::KVCommand_SessionSetting::*set)(std::int64_t);
    } fields[] = {
        {"--down", &pb::KVCommand_SessionSetting::set_download_rate_limit},
        {"--up", &pb::KVCommand_SessionSetting::set_upload_rate_limit},
        {"--vip", &pb::KVCommand_SessionSetting::set_vip},
        {"--uid", &pb::KVCommand_SessionSetting::set_uid},
        {"--max-seeds", &pb::KVCommand_SessionSetting::set_max_active_seeds},
    };
    for (const auto& f : fields) {
        // A setting that was not given is left unset, not sent as 0.
        if (!args.Has(f.option))
            continue;
        long long v = 0;
        // The full 64-bit range is let through, negative numbers included; only text that is no
        // such integer is refused here.
        if (!ParseInt(args.Get(f.option), f.option, INT64_MIN, INT64_MAX, v))
            return kUsage;
        (setting->*f.set)(v);
    }
    return Run<pb::KVCommand, pb::KVCommandResult>(args, command);
}

int Clear(const Command& c, const std::vector<std::string>& in) {
    Args args;
    if (int rc = Parse(c, in, args); rc >= 0)
        return rc;
    pb::KVCommand command;
    // The task is described by its paths and name, where Stop names it by key. That is why this
    // goes out as a KVCommand with a task in it and not as a KVTaskCommand.
    command.set_type(pb::CLEAR_TASK);
    auto* task = command.mutable_task();
    task->set_save_path(DaemonPath(args, args.Get("--save")));
    if (args.Has("--name"))
        task->set_name(args.Get("--name"));
    if (args.Has("--resume"))
        task->set_resume_path(DaemonPath(args, args.Get("--resume")));
    if (args.Has("--torrent"))
        task->set_torrent_path(DaemonPath(args, args.Get("--torrent")));
    // mutable_clear() creates the part on the first call and returns the same one on the second,
    // so both flags end up together.
    command.mutable_clear()->set_delete_meta_files(args.Has("--delete-files"));
    command.mutable_clear()->set_delete_data(args.Has("--delete-data"));
    return Run<pb::KVCommand, pb::KVCommandResult>(args, command);
}

}  // namespace TQ::cli
