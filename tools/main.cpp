// rereridaze-cli: a small front-end for scripts, tests and people at a shell.
#include <cstdio>
#include <string>
#include <vector>

#include "cli_args.h"
#include "cli_help.h"
#include "cli_status.h"
#include "cli_table.h"

namespace {

using namespace TQ::cli;

// Help asked for goes to standard output; a failed write still counts as a failure.
int Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? kOk : kFailed;
}

// A usage error: one line saying what is wrong, one saying where to look.
int Wrong(const std::string& message, const Command* command) {
    UsageError(message);
    std::fputs(Hint(command).c_str(), stderr);
    return kUsage;
}

// help [COMMAND | --all]
int Help(const std::vector<std::string>& args) {
    if (args.empty())
        return Print(OverviewHelp());
    if (args.size() > 1)
        return Wrong("help: unexpected argument " + args[1], nullptr);
    if (args[0] == "--all")
        return Print(FullHelp());
    const Command* c = FindCommand(args[0]);
    if (c == nullptr)
        return Wrong("unknown command " + args[0], nullptr);
    return Print(CommandHelp(*c));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        // No command: the list of them, as for any other usage error on standard error.
        std::fputs(OverviewHelp().c_str(), stderr);
        return kUsage;
    }
    const std::string first = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (first == "--help" || first == "-h")
        return Print(OverviewHelp());
    if (first == "help")
        return Help(args);
    if (first == "--version")
        return Print(VersionText());
    const Command* c = FindCommand(first);
    if (c == nullptr)
        return Wrong("unknown command " + first, nullptr);
    if (WantsHelp(*c, args))
        return Print(CommandHelp(*c));
    const int rc = c->run(*c, args);
    if (rc == kUsage)
        std::fputs(Hint(c).c_str(), stderr);
    return rc;
}
