// rereridaze-cli: a small front-end for scripts and tests.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_control.h"
#include "cli_events.h"
#include "cli_status.h"

namespace {

struct Command {
    const char* name;
    const char* usage;
    int (*run)(const std::vector<std::string>& args);
};

// One entry per command; add new ones here.
const Command kCommands[] = {
    {"wait-ready",
     "--runtime FILE [--timeout SECONDS] [--pid PID]   wait until ready, print the port",
     &TQ::cli::WaitReady},
    {"exit", "--runtime FILE   ask the daemon to end", &TQ::cli::Exit},
    {"keep-seed", "--runtime FILE   hand over to seeding mode", &TQ::cli::KeepSeed},
    // Control channel: every one takes --runtime FILE | --port N, [--session TOKEN], [--json].
    {"platform", "   build stamp and module path", &TQ::cli::Platform},
    {"connect", "[--client-id ID] [--client-tag T]   open a session, print its token",
     &TQ::cli::Connect},
    {"add",
     "TORRENT --save DIR [--name N] [--resume FILE] [--seed] [--paused] [--no-split] "
     "[--web-seed|--external-seed|--vip-seed|--svip-seed|--tracker URL]...",
     &TQ::cli::Add},
    {"status", "KEY   the whole status record", &TQ::cli::Status},
    {"watch", "KEY [--interval MS]   progress until done or interrupted", &TQ::cli::Watch},
    {"resume", "KEY", &TQ::cli::Resume},
    {"stop", "KEY [--delete-files] [--delete-data] [--immediate]", &TQ::cli::Stop},
    {"recheck", "KEY", &TQ::cli::Recheck},
    {"limit", "KEY [--down N] [--up N]", &TQ::cli::Limit},
    {"seed", "KEY   keep seeding the task", &TQ::cli::Seed},
    {"web-seeds", "add|remove KEY URL... [--kind url|external|vip|svip] [--force]",
     &TQ::cli::WebSeeds},
    {"session", "[--down N] [--up N] [--vip N] [--uid N] [--max-seeds N]", &TQ::cli::Session},
    {"clear",
     "--save DIR [--name N] [--resume FILE] [--torrent FILE] [--delete-files] [--delete-data]",
     &TQ::cli::Clear},
};

int Usage() {
    std::fprintf(stderr, "usage: rereridaze-cli COMMAND [options]\n");
    for (const Command& c : kCommands)
        std::fprintf(stderr, "  %s %s\n", c.name, c.usage);
    return TQ::cli::kUsage;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    for (const Command& c : kCommands) {
        if (std::strcmp(argv[1], c.name) == 0) {
            return c.run(std::vector<std::string>(argv + 2, argv + argc));
        }
    }
    std::fprintf(stderr, "unknown command %s\n", argv[1]);
    return Usage();
}
