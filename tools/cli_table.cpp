/*
 * Holds the table that defines the command line: each entry joins a command's name, operand limits
 * and options with its help texts and the function that runs it. A command is looked up by name,
 * and its run function then receives that same entry together with the arguments, so parsing and
 * help work from one description. The options shared by the control commands are kept in a list of
 * their own. Both lists are constant and are reached only through the accessors at the end. They
 * are built during static initialisation, so a static initialiser in another file must not rely on
 * them.
 */
#include "cli_table.h"

#include "cli_control.h"
#include "cli_events.h"

namespace TQ::cli {
namespace {

// The fields of every control command's JSON object.
#define TQ_JSON_RESULT "\"code\": 0, \"name\": \"OK\""

// Each row gives the option's name, the placeholder for its value and its help; a null placeholder
// makes it a flag, as with --json. None is marked required, because --runtime and --port are
// alternatives and the synopsis writes that choice out itself. The rows are printed in this order,
// both in the overview and in each control command's own help. The event commands are not covered
// by this list, so each of them declares its own --runtime, marked required by the fourth value.
// Their --timeout is separate too: wait-ready accepts 0 up to 365 days, not the 1 to 86400 seconds
// given here.
const std::vector<Option> kControlOptions = {
    {"--runtime", "FILE", "the daemon's runtime descriptor; the control port is read from it"},
    {"--port", "N", "the control port on 127.0.0.1, instead of --runtime"},
    {"--session", "TOKEN",
     "a session opened by 'connect'; without it the command signs in before and out after"},
    {"--client-id", "ID", "client id to sign in with (default: rereridaze-cli)"},
    {"--client-tag", "TAG", "client tag to sign in with (default: empty)"},
    {"--timeout", "SECONDS",
     "time limit for connecting and for each reply, 1 to 86400 "
     "(default: 30)"},
    {"--json", nullptr, "print one JSON object (see JSON output) instead of text"},
};

// The order here is the order in which help lists the commands. Designated initialisers must
// follow the member order of Command, so a new entry should copy the layout of an existing one.
// Operand limits count what the operands text shows: web-seeds needs at least 3 (add or remove,
// KEY, one URL), and its maximum of size_t(-1) is the largest value of that type, so in effect no
// limit. Entries with control set to false have a null json, and only status asks for the record's
// field names. Defaults and ranges in the texts are typed by hand, so change them together with
// the code that applies them.
const std::vector<Command> kCommands = {
    {
        .name = "wait-ready",
        .operands = "",
        .min_operands = 0,
        .max_operands = 0,
        .summary = "wait until the daemon is ready, print its control port",
        .description =
            "Waits until the daemon named in the runtime descriptor has set its working event "
            "(control server listening, seed list loaded) and prints its control port. The "
            "descriptor may not exist yet, or still name a daemon that has gone: the command "
            "keeps looking until the time limit.",
        .options =
            {
                {"--runtime", "FILE", "the daemon's runtime descriptor", true},
                {"--timeout", "SECONDS", "give up after this long (default: 30)"},
                {"--pid", "PID", "wait for this process only, and fail as soon as it has ended"},
            },
        .control = false,
        .json = nullptr,
        .lists_record_fields = false,
        .example = "rereridaze-cli wait-ready --runtime /tmp/rrz/rt.xml --timeout 60",
        .run = &WaitReady,
    },
    {
        .name = "exit",
        .operands = "",
        .min_operands = 0,
        .max_operands = 0,
        .summary = "ask the daemon to end (sets its exit event)",
        .description = "Sets the daemon's exit event: it ends within about a second, with exit "
                       "code 0. Fails when the daemon has already gone.",
        .options = {{"--runtime", "FILE", "the daemon's runtime descriptor", true}},
        .control = false,
        .json = nullptr,
        .lists_record_fields = false,
        .example = "rereridaze-cli exit --runtime /tmp/rrz/rt.xml",
        .run = &Exit,
    },
    {
        .name = "keep-seed",
        .operands = "",
        .min_operands = 0,
        .max_operands = 0,
        .summary = "hand over to seeding mode (sets the keep-seed event)",
        .description =
            "Tells the daemon that its front-end is going away: with seeds on its list it stays "
            "and seeds (and reports that it does), otherwise it ends with exit code 0.",
        .options = {{"--runtime", "FILE", "the daemon's runtime descriptor", true}},
        .control = false,
        .json = nullptr,
        .lists_record_fields = false,
        .example = "rereridaze-cli keep-seed --runtime /tmp/rrz/rt.xml",
        .run = &KeepSeed,
    },
    {
        .name = "platform",
        .operands = "",
        .min_operands = 0,
        .max_operands = 0,
        .summary = "the daemon's build stamp and executable path",
        .description =
            "Prints the daemon's build stamp and the path of its executable. Needs no session.",
        .options = {},
        .control = true,
        .json = "{" TQ_JSON_RESULT ", \"build_stamp\": \"Fri Nov 15 14:36:39 2024\",\n"
                " \"module_path\": \"/usr/bin/rereridaze\"}",
        .lists_record_fields = false,
        .example = "rereridaze-cli platform --runtime /tmp/rrz/rt.xml --json",
        .run = &Platform,
    },
    {
        .name = "connect",
        .operands = "",
        .min_operands = 0,
        .max_operands = 0,
        .summary = "open a session, print its token",
        .description =
            "Signs in with --client-id and --client-tag and prints the session token. Pass it "
            "to later commands with --session TOKEN: they then reuse the session instead of "
            "signing in and out each time, and the daemon counts the client as active.",
        .options = {},
        .control = true,
        .json = "{" TQ_JSON_RESULT ", \"session\": \"TOKEN\"}",
        .lists_record_fields = false,
        .example = "T=$(rereridaze-cli connect --runtime /tmp/rrz/rt.xml)\n"
                   "rereridaze-cli status $KEY --session \"$T\" --runtime /tmp/rrz/rt.xml",
        .run = &Connect,
    },
    {
        .name = "add",
        .operands = "TORRENT",
        .min_operands = 1,
        .max_operands = 1,
        .summary = "add a download task from a torrent file, print its task key",
        .description =
            "Adds a download task for the torrent file TORRENT and prints its task key (the "
            "info-hash, 40 hexadecimal digits), its name and its size. Relative paths are made "
            "absolute first, since the daemon has its own working directory. The daemon gives "
            "a task only the trackers it is handed, besides its built-in ones (none unless the "
            "build or RERERIDAZE_TRACKERS sets them), and drops those in the torrent file; so "
            "this command reads the file's own announce URLs (announce-list tier by tier, then "
            "announce) and hands them over as the task's trackers, followed by every --tracker "
            "URL. With --no-torrent-trackers only the --tracker URLs go. Web seeds of the four "
            "kinds and trackers may be given any number of times.",
        .options =
            {
                {"--save", "DIR", "directory the files are saved in", true},
                {"--name", "NAME", "path of the first file under DIR (default: the torrent's)"},
                {"--resume", "FILE",
                 "resume-data file: read if it exists, written as the task goes"},
                {"--seed", nullptr, "keep seeding the task once it is complete"},
                {"--paused", nullptr, "add the task without starting it"},
                {"--no-split", nullptr, "store a file above 4 GiB as one file, not in parts"},
                {"--web-seed", "URL", "an ordinary web seed (repeatable)"},
                {"--external-seed", "URL", "an external web seed (repeatable)"},
                {"--vip-seed", "URL", "a VIP web seed (repeatable)"},
                {"--svip-seed", "URL", "a super-VIP web seed (repeatable)"},
                {"--tracker", "URL",
                 "a tracker for the task, after the torrent file's own (repeatable)"},
                {"--no-torrent-trackers", nullptr,
                 "leave out the torrent file's own trackers: the task has only the --tracker "
                 "URLs and the built-in ones"},
                {"--wine", nullptr,
                 "the daemon runs under wine on this machine: hand paths over on wine's Z: "
                 "drive (/tmp/a.torrent as Z:\\tmp\\a.torrent)"},
            },
        .control = true,
        .json =
            "{" TQ_JSON_RESULT ", \"task_key\": \"<40 hexadecimal digits>\",\n"
            " \"error\": \"<the engine's message, when there is one>\",\n"
            " \"task\": {\"torrent_path\": \"...\", \"save_path\": \"...\", \"name\": \"...\",\n"
            "          \"resume_path\": \"...\", \"split_large_file\": true, \"seed\": false,\n"
            "          \"start\": true, \"web_seeds\": [\"URL\"], \"external_web_seeds\": [],\n"
            "          \"vip_web_seeds\": [], \"svip_web_seeds\": [], \"trackers\": []},\n"
            " \"torrent\": {\"file_count\": 1, \"total_size\": 300000,\n"
            "             \"info_hash\": \"<40 hexadecimal digits>\",\n"
            "             \"files\": [{\"path\": \"...\", \"size\": 300000}]}}\n"
            "\"task\" and \"torrent\" are left out when the daemon returns none.",
        .lists_record_fields = false,
        .example = "rereridaze-cli add a.torrent --save ~/Downloads --runtime /tmp/rrz/rt.xml\n"
                   "rereridaze-cli add b.torrent --save ~/Downloads --port 6881 --vip-seed "
                   "http://127.0.0.1:8080/b",
        .run = &Add,
    },
    {
        .name = "status",
        .operands = "KEY",
        .min_operands = 1,
        .max_operands = 1,
        .summary = "the whole status record of a task",
        .description =
            "Prints every field of the task's status record, one per line, after the name of "
            "its state and, when the task makes no progress and the record tells why, the "
            "reasons in words (no_progress): an error with its kind and text, paused, a "
            "tracker error, no tracker that answered and no peer. A task that may be paused "
            "is queried twice, a second apart: only its active time tells.",
        .options = {},
        .control = true,
        .json = "{" TQ_JSON_RESULT ", \"state_name\": \"downloading\",\n"
                " \"no_progress\": [\"<why the task makes no progress>\"],\n"
                " \"status\": {\"state\": 3, \"progress\": 0.5, ...}}\n"
                "\"no_progress\" is empty while the task moves or nothing tells why.\n"
                "\"status\" holds the status record: every field below, by name, in\n"
                "record order; text fields up to their end.",
        .lists_record_fields = true,
        .example = "rereridaze-cli status $KEY --runtime /tmp/rrz/rt.xml --json",
        .run = &Status,
    },
    {
        .name = "watch",
        .operands = "KEY",
        .min_operands = 1,
        .max_operands = 1,
        .summary = "show progress until the task is done or ^C",
        .description =
            "Polls the task and shows its progress, rates, peers and web-seed rates until it "
            "is finished or seeding (exit status 0) or until interrupted (exit status 1). "
            "When the task makes no progress and its record tells why, a line says so "
            "whenever the reasons change (see status).",
        .options = {{"--interval", "MS", "time between polls, 50 to 600000 (default: 1000)"}},
        .control = true,
        .json = "One object a line, one line per poll:\n"
                "{\"state\": \"downloading\", \"progress\": 0.5, \"download_rate\": 1024,\n"
                " \"upload_rate\": 0, \"peers\": 3, \"seeds\": 1,\n"
                " \"web_rates\": {\"url\": 0, \"external\": 0, \"vip\": 0, \"svip\": 0},\n"
                " \"total_done\": 150000, \"total_wanted\": 300000,\n"
                " \"error\": \"<the task's error, when it has one>\",\n"
                " \"no_progress\": [\"<why the task makes no progress>\"]}\n"
                "A failed poll prints {\"code\": ..., \"name\": ...} instead.",
        .lists_record_fields = false,
        .example = "rereridaze-cli watch $KEY --runtime /tmp/rrz/rt.xml",
        .run = &Watch,
    },
    {
        .name = "resume",
        .operands = "KEY",
        .min_operands = 1,
        .max_operands = 1,
        .summary = "resume a paused task",
        .description = "Resumes the task.",
        .options = {},
        .control = true,
        .json = "{" TQ_JSON_RESULT "}",
        .lists_record_fields = false,
        .example = "rereridaze-cli resume $KEY --runtime /tmp/rrz/rt.xml",
        .run = &Resume,
    },
    {
        .name = "stop",
        .operands = "KEY",
        .min_operands = 1,
        .max_operands = 1,
        .summary = "stop a task and take it out of the engine",
        .description =
            "Stops the task. Without options a task with a resume-data file saves it first.",
        .options =
            {
                {"--delete-files", nullptr, "also delete its torrent and resume-data files"},
                {"--delete-data", nullptr, "also delete the downloaded data"},
                {"--immediate", nullptr, "remove it at once, without saving resume data"},
            },
        .control = true,
        .json = "{" TQ_JSON_RESULT "}",
        .lists_record_fields = false,
        .example = "rereridaze-cli stop $KEY --runtime /tmp/rrz/rt.xml",
        .run = &Stop,
    },
    {
        .name = "recheck",
        .operands = "KEY",
        .min_operands = 1,
        .max_operands = 1,
        .summary = "check a task's data against its hashes again",
        .description = "Checks the task's data on disk again.",
        .options = {},
        .control = true,
        .json = "{" TQ_JSON_RESULT "}",
        .lists_record_fields = false,
        .example = "rereridaze-cli recheck $KEY --runtime /tmp/rrz/rt.xml",
        .run = &Recheck,
    },
    {
        .name = "limit",
        .operands = "KEY",
        .min_operands = 1,
        .max_operands = 1,
        .summary = "set a task's rate limits",
        .description = "Sets the task's rate limits in bytes per second; 0 is unlimited. A "
                       "limit not given stays as it is.",
        .options =
            {
                {"--down", "N", "download limit, bytes per second"},
                {"--up", "N", "upload limit, bytes per second"},
            },
        .control = true,
        .json = "{" TQ_JSON_RESULT "}",
        .lists_record_fields = false,
        .example = "rereridaze-cli limit $KEY --down 1048576 --runtime /tmp/rrz/rt.xml",
        .run = &Limit,
    },
    {
        .name = "seed",
        .operands = "KEY",
        .min_operands = 1,
        .max_operands = 1,
        .summary = "put a task on the seed list",
        .description = "Puts the task on the seed list: it is kept seeding under the keep "
                       "policy, also by later daemons started on the same directory.",
        .options = {},
        .control = true,
        .json = "{" TQ_JSON_RESULT "}",
        .lists_record_fields = false,
        .example = "rereridaze-cli seed $KEY --runtime /tmp/rrz/rt.xml",
        .run = &Seed,
    },
    {
        .name = "web-seeds",
        .operands = "add|remove KEY URL...",
        .min_operands = 3,
        .max_operands = static_cast<std::size_t>(-1),
        .summary = "add web seeds to a task or remove them",
        .description = "Adds web seeds of one kind to the task, or removes web seeds from it.",
        .options =
            {
                {"--kind", "KIND", "url, external, vip or svip, or 1 to 4 (default: url)"},
                {"--force", nullptr, "add a web seed even when the task already has it"},
            },
        .control = true,
        .json = "{" TQ_JSON_RESULT "}",
        .lists_record_fields = false,
        .example =
            "rereridaze-cli web-seeds add $KEY http://127.0.0.1:8080/a --kind vip --port 6881",
        .run = &WebSeeds,
    },
    {
        .name = "session",
        .operands = "",
        .min_operands = 0,
        .max_operands = 0,
        .summary = "set session-wide limits, VIP level and user id",
        .description = "Sets options of the whole engine session. An option not given stays "
                       "as it is.",
        .options =
            {
                {"--down", "N", "download limit, bytes per second (0: unlimited)"},
                {"--up", "N", "upload limit, bytes per second (0: unlimited)"},
                {"--vip", "N", "the user's VIP level (0: none)"},
                {"--uid", "N", "the user's numeric id, sent to trackers"},
                {"--max-seeds", "N", "most seeds that run at once"},
            },
        .control = true,
        .json = "{" TQ_JSON_RESULT "}",
        .lists_record_fields = false,
        .example = "rereridaze-cli session --vip 1 --max-seeds 3 --runtime /tmp/rrz/rt.xml",
        .run = &Session,
    },
    {
        .name = "clear",
        .operands = "",
        .min_operands = 0,
        .max_operands = 0,
        .summary = "delete a task's files and drop it from the seed list",
        .description =
            "Stops and drops the seed-list entries with this save directory, torrent file "
            "and resume-data file, then deletes the task's files as asked. A task that is not "
            "on the seed list keeps running: stop it first.",
        .options =
            {
                {"--save", "DIR", "the task's save directory", true},
                {"--name", "NAME", "the task's name in DIR, as 'add' printed it"},
                {"--resume", "FILE", "its resume-data file"},
                {"--torrent", "FILE", "its torrent file"},
                {"--delete-files", nullptr, "delete the torrent and resume-data files"},
                {"--delete-data", nullptr, "delete DIR/NAME with everything under it"},
                {"--wine", nullptr,
                 "the daemon runs under wine on this machine: hand paths over on wine's Z: "
                 "drive (/tmp/a.torrent as Z:\\tmp\\a.torrent)"},
            },
        .control = true,
        .json = "{" TQ_JSON_RESULT "}",
        .lists_record_fields = false,
        .example = "rereridaze-cli clear --save ~/Downloads --name a.iso --delete-data --port 6881",
        .run = &Clear,
    },
};

#undef TQ_JSON_RESULT

}  // namespace

// Gives the help texts the whole table to walk. Its order carries over to the command list, to the
// sections of the full manual text and to the sentence naming the commands that take no control
// options. Newlines within an entry's example separate commands: connect has two lines, so its
// help shows two prompts. One command must therefore stay on one line, or its second half would
// get a prompt of its own.
const std::vector<Command>& Commands() {
    // Handing out a reference avoids copying all the entries, and it stays valid for as long as
    // the program's static objects live.
    return kCommands;
}

// Matches the full name exactly, including case: "web-seeds" is found, while "web" or "Watch" is
// not. The result points into the table, so the caller must not delete it and may keep it while
// the program runs.
const Command* FindCommand(const std::string& name) {
    // The loop variable has to be a reference. With a copy, the address returned below would
    // belong to a local that is gone once the function returns.
    for (const Command& c : kCommands) {
        // As name is a std::string, this compares the characters and not addresses. The first
        // match wins, so a second entry with the same name would appear in the help but could
        // never be run by that name.
        if (name == c.name)
            return &c;
    }
    // An unknown name, the empty one included, ends here. Callers must test for null before they
    // use the entry: CommandHelp takes a reference and needs a real command, whereas Hint accepts
    // null and then points to the general help.
    return nullptr;
}

// Kept apart from each command's own options, so code that handles a control command has to
// consider both lists. An option added to this list appears in the help of every entry with
// control set, but its effect still has to be written in the code that reads the arguments.
const std::vector<Option>& ControlOptions() {
    // Refers to the one shared list, so the overview and the help of each command show the same
    // rows.
    return kControlOptions;
}

}  // namespace TQ::cli
