/*
 * Builds the daemon's own texts and judges its command line without starting anything: help and
 * version, the complaint about bad arguments and the line for a failed start. Each function
 * returns its result and leaves printing and exiting to the caller. The help takes its settings
 * rows from the settings table and the exit status numbers from named constants, while the prose
 * around them is written by hand.
 */
#include "DaemonUsage.h"

#include <cstring>
#include <utility>
#include <vector>

#include "KVCmdLineParser.h"
#include "KVHelpFormat.h"
#include "KVProductSettings.h"
#include "KVREReridazeApp.h"
#include "KVVersionInfo.h"

namespace TQ {
namespace {

constexpr char kProgram[] = "rereridaze";
constexpr char kRuntimeKey[] = "-runtime";

using Rows = std::vector<std::pair<std::string, std::string>>;

// The secret case is tested first, so a secret's built-in value stays out of the text even when it
// is empty. The fallback of any other setting must point to a string, because it is dereferenced
// here.
std::string SettingText(const ProductSettings::Setting& s) {
    std::string text = s.meaning;
    if (s.secret)
        text += " (built-in value not shown)";
    else if (*s.fallback == '\0')
        text += " (default: empty)";
    else
        text += std::string(" (default: ") + s.fallback + ")";
    return text;
}

}  // namespace

// The headings are the manual page's: what follows "Options:", "Environment:", "Files:" and
// "Examples:" becomes that section, so they come last and in this order.
std::string DaemonHelp() {
    using App = KVREReridazeApp;
    std::string out = "Usage: rereridaze -runtime FILE\n  or:  rereridaze --help | --version\n\n";
    out += KVHelpFormat::Paragraph(
        "The background download daemon of " + ProductSettings::DisplayName() +
        ". A front-end starts it with the path of a runtime descriptor; the daemon writes its "
        "control port, process id and event names there, serves a signed control channel on "
        "127.0.0.1, downloads with a patched BitTorrent engine and HTTP web seeds, keeps "
        "seeding finished downloads, and ends when told to, or after about 20 seconds without "
        "clients and with nothing to seed. It has no window and no configuration file; "
        "rereridaze-cli drives it from a shell.");
    out += "\nSignals:\n";
    out += KVHelpFormat::Rows({
        {"SIGINT", "end, as when the exit event is set"},
        {"SIGTERM", "the system is shutting down: a last seeding report, then end"},
        {"SIGUSR1", "end for an upgrade"},
        {"SIGUSR2", "end for an uninstall"},
    });

    out += "\nExit status:\n";
    out += KVHelpFormat::Rows({
        {std::to_string(App::kExitRequested),
         "told to end (exit event, signal), or keep-seed with nothing to seed"},
        {std::to_string(App::kExitIdle),
         "idle: no client for about 20 seconds and nothing to seed"},
        {std::to_string(kExitBadEngineSettings),
         "RERERIDAZE_ENGINE_SETTINGS names an unknown setting or holds a bad value"},
        {std::to_string(App::kExitNoRuntime), "no -runtime argument"},
        {std::to_string(App::kExitServerFailed),
         "the control server could not start (no free port in RERERIDAZE_PORT_RANGE)"},
        {std::to_string(App::kExitDescriptorFailed), "the runtime descriptor could not be written"},
        {std::to_string(App::kExitEventFailed), "a named event could not be created"},
    });

    out += "\nOptions:\n";
    // The 100 in this text is typed in, unlike the exit status rows above, and has to stay equal
    // to App::kExitNoRuntime.
    out += KVHelpFormat::Rows({
        {"-runtime FILE",
         "full path of the runtime descriptor to write, in an existing directory (required; "
         "without it, or without FILE, the daemon exits with 100). Also spelt --runtime, as "
         "rereridaze-cli spells it; other arguments are ignored, with a warning"},
        {"--help", "print this help and exit"},
        {"--version", "print the version and the build stamp and exit"},
    });

    out += "\nEnvironment:\n";
    Rows settings;
    // A setting added to the table shows up here without an edit; the two XDG variables are
    // appended by hand.
    for (const ProductSettings::Setting& s : ProductSettings::Table())
        settings.emplace_back(s.env, SettingText(s));
    settings.emplace_back("XDG_CONFIG_HOME", "base of the per-user store (default: ~/.config)");
    settings.emplace_back("XDG_STATE_HOME", "base of the crash reports (default: ~/.local/state)");
    out += KVHelpFormat::Rows(settings);

    out += "\nFiles:\n";
    out += KVHelpFormat::Rows({
        {"FILE", "the runtime descriptor (XML): port, process id, event names, build date"},
        {"seeds.pb", "the seed list, in the descriptor's directory"},
        {"$XDG_CONFIG_HOME/KEY/registry", "the per-user store (KEY: RERERIDAZE_PRODUCT_KEY)"},
        {"$XDG_STATE_HOME/KEY/crashes/", "crash reports"},
        {"/dev/shm/TQRERERIDAZE_EVENT_*_PID",
         "the named events WORKING, EXIT and KEEP_SEED of process PID"},
    });

    out += "\nExamples:\n";
    out +=
        "  $ mkdir -p /tmp/rrz\n"
        "  $ S=enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false\n"
        "  $ S=$S,listen_interfaces=127.0.0.1:6890\n"
        "  $ RERERIDAZE_ENGINE_SETTINGS=$S rereridaze -runtime /tmp/rrz/rt.xml &\n"
        "  $ rereridaze-cli wait-ready --runtime /tmp/rrz/rt.xml\n";
    return out;
}

CommandLineCheck CheckCommandLine(const std::vector<std::string>& args) {
    const KVCmdLineParser cmd(args, false);
    CommandLineCheck check;
    std::vector<std::string> unknown;
    for (const std::string& key : cmd.GivenKeys()) {
        // The parser's own comparison is used instead of string equality because the help promises
        // that --runtime is accepted too.
        if (!cmd.SameKey(key, kRuntimeKey))
            unknown.push_back("unknown option '" + key + "'");
    }
    for (const std::string& stray : cmd.Strays())
        unknown.push_back("unexpected argument '" + stray + "'");
    // An absent option and one without a value get different words, but both make the command line
    // not runnable. Unknown options and stray arguments do not affect that flag.
    std::string missing;
    if (!cmd.HasKey(kRuntimeKey))
        missing = "missing -runtime FILE (the runtime descriptor to write)";
    else if (cmd.GetValue(kRuntimeKey).empty())
        missing = "-runtime names no FILE (the runtime descriptor to write)";
    check.runnable = missing.empty();

    std::string text;
    for (const std::string& u : unknown)
        text += (text.empty() ? "" : ", ") + u;
    // Arguments are said to be ignored only if the daemon will go on. With an unknown -x and a
    // good -runtime the text is "ignoring unknown option '-x'"; without -runtime it is "unknown
    // option '-x'; missing -runtime FILE", followed by the explanation in brackets.
    if (!text.empty() && check.runnable)
        text = "ignoring " + text;
    if (!missing.empty())
        text += (text.empty() ? "" : "; ") + missing;
    check.problem = text;
    return check;
}

std::string UsageErrorLine(const std::string& problem) {
    return std::string(kProgram) + ": " + problem + "; try '" + kProgram + " --help'\n";
}

std::string StartFailureLine(int code, const std::string& runtime_path) {
    using App = KVREReridazeApp;
    std::string what;
    switch (code) {
        case App::kExitServerFailed: {
            // The range comes from the settings, so the message names the ports that were
            // configured and not a fixed pair.
            const auto [first, last] = ProductSettings::PortRange();
            what = "the control server found no free port on 127.0.0.1 in " +
                   std::to_string(first) + "-" + std::to_string(last) + " (RERERIDAZE_PORT_RANGE)";
            break;
        }
        case App::kExitDescriptorFailed:
            what = "cannot write the runtime descriptor " + runtime_path;
            break;
        case App::kExitEventFailed:
            what = "cannot create the named events (/dev/shm/TQRERERIDAZE_EVENT_*)";
            break;
        // Leaves before the program name is put in front, so a code without a text gives an empty
        // string and not a line with nothing after the colon.
        default:
            return "";
    }
    return std::string(kProgram) + ": " + what + "\n";
}

std::optional<std::string> DaemonInfoRequest(int argc, const char* const* argv) {
    // Starts at 1 to skip the program name and looks at each later position, even the one after
    // -runtime, so "-runtime --help" prints the help. Only exact spellings match.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0)
            return DaemonHelp();
        if (std::strcmp(argv[i], "--version") == 0)
            return KVVersionInfo::VersionText(kProgram);
    }
    return std::nullopt;
}

}  // namespace TQ
