// rereridaze-cli as a user meets it: help and version on standard output with status 0, a wrong
// command line as one line plus a hint on standard error with status 2.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace {

using TQ::testing::ProgramRun;

const std::string kCli = RERERIDAZE_BIN_DIR "/rereridaze-cli";

// Runs the client with `args` after its own path as argv[0], and hands back its status and both
// output streams.
ProgramRun Cli(const std::vector<std::string>& args, const TQ::testing::TempDir& dir) {
    std::vector<std::string> argv{kCli};
    argv.insert(argv.end(), args.begin(), args.end());
    return TQ::testing::RunProgram(argv, dir.path());
}

// Builds the trace label of a case: {"help", "add"} gives "help add". An empty command line gives
// an empty label.
std::string Joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

// The command names listed under "Commands:" in the overview.
std::vector<std::string> ListedCommands(const std::string& overview) {
    std::vector<std::string> names;
    const auto at = overview.find("\nCommands:\n");
    if (at == std::string::npos)
        return names;
    // 11 is the length of "\nCommands:\n", so reading starts at the first line of the list.
    std::istringstream in(overview.substr(at + 11));
    std::string line;
    // The list ends at the first line not indented by two blanks, an empty one included. From "
    // add TORRENT" the first word, "add", is kept. Any indented line counts as an entry, so a
    // description wrapped onto a line of its own would yield a false name.
    while (std::getline(in, line) && line.rfind("  ", 0) == 0) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        names.push_back(name);
    }
    return names;
}

TEST(CliHelp, AskedForHelpGoesToStandardOutput) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shows;  // texts the output must hold
    };
    // Each text is looked for anywhere in the output, so the wording around it can change without
    // breaking the test.
    const std::vector<Case> cases = {
        {{"--help"}, {"Usage: rereridaze-cli COMMAND", "Commands:", "Exit status:"}},
        {{"-h"}, {"Usage: rereridaze-cli COMMAND", "Commands:"}},
        {{"help"}, {"Usage: rereridaze-cli COMMAND", "Commands:"}},
        {{"help", "add"},
         {"Usage: rereridaze-cli add TORRENT --save DIR", "--vip-seed URL", "--runtime FILE",
          "JSON output", "\"task_key\"", "Example:"}},
        {{"add", "--help"}, {"Usage: rereridaze-cli add TORRENT --save DIR", "Example:"}},
        // the options before it do not matter, nor do missing operands
        {{"stop", "--immediate", "-h"}, {"Usage: rereridaze-cli stop KEY", "--delete-data"}},
        {{"status", "--help"},
         {"\"status\": {", "Status record fields", "svip_download_payload_rate"}},
        {{"watch", "--help"}, {"One object a line", "\"web_rates\""}},
        {{"wait-ready", "--help"},
         {"Usage: rereridaze-cli wait-ready --runtime FILE", "--pid PID"}},
        {{"help", "--all"},
         {"Commands:", "Command wait-ready:", "Command clear:", "Status record fields"}},
    };
    TQ::testing::TempDir dir("rrz-cli-help");
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const ProgramRun run = Cli(c.args, dir);
        EXPECT_EQ(run.code, 0);
        // Help that was asked for is not an error, so standard error must stay empty.
        EXPECT_EQ(run.err, "");
        for (const std::string& text : c.shows)
            EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    }
}

TEST(CliHelp, EveryListedCommandHasItsOwnHelp) {
    TQ::testing::TempDir dir("rrz-cli-help");
    const ProgramRun overview = Cli({"--help"}, dir);
    // The names come from the program's own overview, so a newly listed command is tested without
    // a change here.
    const std::vector<std::string> names = ListedCommands(overview.out);
    // With no names the loop below would check nothing and the test would pass, so an empty list
    // ends it here.
    ASSERT_FALSE(names.empty()) << overview.out;
    const ProgramRun all = Cli({"help", "--all"}, dir);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const ProgramRun help = Cli({"help", name}, dir);
        EXPECT_EQ(help.code, 0) << help.err;
        // rfind with position 0 matches only at the very start, so the usage line must come first.
        EXPECT_EQ(help.out.rfind("Usage: rereridaze-cli " + name, 0), 0u) << help.out;
        const auto example = help.out.find("\nExample:\n");
        ASSERT_NE(example, std::string::npos) << help.out;
        // The search starts at the example heading, because the usage line above it would match as
        // well. The blank after the name keeps a longer command name with the same beginning from
        // matching.
        EXPECT_NE(help.out.find("rereridaze-cli " + name + " ", example), std::string::npos)
            << help.out;
        // Both ways of asking must print the same text, byte for byte.
        EXPECT_EQ(Cli({name, "--help"}, dir).out, help.out);
        // The line breaks and the colon make this match a whole heading line, not a mention of the
        // command in running text.
        EXPECT_NE(all.out.find("\nCommand " + name + ":\n"), std::string::npos);
    }
}

TEST(CliHelp, VersionNamesTheProgramVersionAndBuildStamp) {
    TQ::testing::TempDir dir("rrz-cli-help");
    const ProgramRun run = Cli({"--version"}, dir);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    // regex_match has to cover the whole output, so any extra line fails. In the stamp a day below
    // ten is padded with a blank, as in " 5", which is why the first day character may be a blank
    // or 1 to 3.
    EXPECT_TRUE(std::regex_match(
        run.out,
        std::regex("rereridaze-cli 1\\.1\\.1\\.117\nbuild stamp: "
                   "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] \\d\\d:\\d\\d:\\d\\d \\d{4}\n")))
        << run.out;
}

TEST(CliHelp, WrongCommandLineIsOneLineAndAHintOnStandardError) {
    struct Case {
        std::vector<std::string> args;
        std::string error;  // the first line on standard error
        std::string hint;   // the second
    };
    // The cases also fix which complaint wins when several things are missing: "status" alone
    // lacks both the key and the daemon's address and must name the key, while "status k" gets as
    // far as the address. Reordering the checks in the client can therefore break cases whose
    // messages did not change.
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown command --bogus", "try 'rereridaze-cli help'"},
        {{"frobnicate"}, "unknown command frobnicate", "try 'rereridaze-cli help'"},
        {{"help", "frobnicate"}, "unknown command frobnicate", "try 'rereridaze-cli help'"},
        {{"help", "add", "status"},
         "help: unexpected argument status",
         "try 'rereridaze-cli help'"},
        {{"status"}, "status: missing KEY", "try 'rereridaze-cli help status'"},
        {{"status", "a", "b", "--port", "1"},
         "status: unexpected argument b",
         "try 'rereridaze-cli help status'"},
        {{"stop", "k", "--port", "1", "--purge"},
         "stop: unknown option --purge",
         "try 'rereridaze-cli help stop'"},
        {{"add", "a.torrent", "--port", "1"},
         "add: missing --save DIR",
         "try 'rereridaze-cli help add'"},
        {{"add", "a.torrent", "--save"},
         "--save needs a value (DIR)",
         "try 'rereridaze-cli help add'"},
        {{"limit", "k", "--port", "1", "--down", "-5"},
         "bad --down: -5",
         "try 'rereridaze-cli help limit'"},
        {{"status", "k"}, "missing --runtime FILE or --port N", "try 'rereridaze-cli help status'"},
        {{"exit"}, "exit: missing --runtime FILE", "try 'rereridaze-cli help exit'"},
        {{"wait-ready", "--runtime", "/nonexistent/rt.xml", "--timeout", "x"},
         "bad --timeout: x",
         "try 'rereridaze-cli help wait-ready'"},
        {{"web-seeds", "frob", "k", "u", "--port", "1"},
         "web-seeds: the first argument is add or remove",
         "try 'rereridaze-cli help web-seeds'"},
        // an option's value is never taken for a request for help
        {{"stop", "--session", "--help"}, "stop: missing KEY", "try 'rereridaze-cli help stop'"},
    };
    TQ::testing::TempDir dir("rrz-cli-help");
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const ProgramRun run = Cli(c.args, dir);
        // Status 2 marks a wrong command line, and standard output stays empty so that a script
        // reading it gets no stray text.
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.out, "");
        // Compares the whole stream, so a third line fails too. For "status" it must be
        // "rereridaze-cli: status: missing KEY", then "try 'rereridaze-cli help status'".
        EXPECT_EQ(run.err, "rereridaze-cli: " + c.error + "\n" + c.hint + "\n");
    }
}

TEST(CliHelp, NoCommandListsTheCommandsOnStandardError) {
    TQ::testing::TempDir dir("rrz-cli-help");
    const ProgramRun run = Cli({}, dir);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    // The same parser as for --help is used on standard error, so the list must have the same
    // layout there.
    EXPECT_FALSE(ListedCommands(run.err).empty()) << run.err;
}

}  // namespace
