// Which daemon the process tests drive. Normally the build's own; when RERERIDAZE_WINE_BIN_DIR
// names the Windows build's bin directory, a Linux test drives rereridaze.exe under wine instead,
// with its servers and peers on the Linux side of 127.0.0.1 and paths handed over on wine's
// drive Z: (the Unix root). scripts/test.sh --windows runs the tests that way.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "KVBaseEvent.h"
#include "RuntimeInfo.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace TQ::testing {

// The Windows build's bin directory; empty unless the daemon runs under wine.
inline std::string WineBinDir() {
#ifdef _WIN32
    return {};  // a Windows test program starts the daemon natively
#else
    const char* dir = std::getenv("RERERIDAZE_WINE_BIN_DIR");
    return dir != nullptr ? dir : "";
#endif
}

inline bool UnderWine() {
    return !WineBinDir().empty();
}

// A path as the daemon names it: unchanged, or on drive Z: with '\' under wine.
inline std::string DaemonPath(const std::string& path) {
    if (!UnderWine() || path.empty() || path[0] != '/')
        return path;
    std::string out = "Z:" + path;
    for (char& c : out) {
        if (c == '/')
            c = '\\';
    }
    return out;
}

// The daemon's executable as its "module path" names it (the Windows daemon writes '/').
inline std::string DaemonExecutable() {
    return UnderWine() ? "Z:" + WineBinDir() + "/rereridaze.exe"
                       : std::string(RERERIDAZE_BIN_DIR "/rereridaze");
}

inline std::vector<std::string> DaemonArgv(const std::string& runtime) {
    if (!UnderWine())
        return {RERERIDAZE_BIN_DIR "/rereridaze", "-runtime", runtime};
    return {"wine", WineBinDir() + "/rereridaze.exe", "-runtime", DaemonPath(runtime)};
}

// rereridaze-cli with `args`. Under wine the event commands (wait-ready, exit, keep-seed) reach
// only a daemon of their own platform, so the Windows client runs them; the control commands go
// over 127.0.0.1 from the Linux client, which hands paths over on drive Z: with --wine.
inline std::vector<std::string> CliArgv(std::vector<std::string> args) {
    if (!UnderWine() || args.empty()) {
        args.insert(args.begin(), RERERIDAZE_BIN_DIR "/rereridaze-cli");
        return args;
    }
    const std::string command = args[0];
    if (command == "wait-ready" || command == "exit" || command == "keep-seed") {
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == "--runtime")
                args[i + 1] = DaemonPath(args[i + 1]);
        }
        args.insert(args.begin(), {"wine", WineBinDir() + "/rereridaze-cli.exe"});
        return args;
    }
    if (command == "add" || command == "clear")
        args.push_back("--wine");
    args.insert(args.begin(), RERERIDAZE_BIN_DIR "/rereridaze-cli");
    return args;
}

#ifndef _WIN32
// What a front-end or the system asks of a running daemon: signals on Linux; under wine the
// exit event, the end-session query and the close message (upgrade, uninstall) that a Windows
// front-end or Windows sends, from the test's Windows helper program.
enum class Ask { kExit, kShutdown, kUpgrade, kUninstall };

// Delivers `ask` to the daemon started as `daemon` on `runtime`. Under wine the helper program
// is returned still running: the end-session query returns only once the daemon has answered
// it, which a test may hold up; its destructor ends it. Logs go into `dir`.
inline std::unique_ptr<ChildProcess> AskDaemon(ChildProcess& daemon, const std::string& runtime,
                                               Ask ask, const std::string& dir) {
    if (!UnderWine()) {
        const int sig = ask == Ask::kExit       ? SIGINT
                        : ask == Ask::kShutdown ? SIGTERM
                        : ask == Ask::kUpgrade  ? SIGUSR1
                                                : SIGUSR2;
        daemon.Signal(sig);
        return nullptr;
    }
    RuntimeInfo info;
    if (!ReadRuntimeDescriptor(runtime, info))
        return nullptr;
    const std::string probe = WineBinDir() + "/win_probe.exe";
    const std::string pid = std::to_string(info.pid);
    constexpr char kWindowClass[] = "TQREReridazeMsgWnd";
    std::vector<std::string> argv;
    switch (ask) {
        case Ask::kExit:
            argv = {"wine", probe, "set-event", info.exit_event};
            break;
        case Ask::kShutdown:
            argv = {"wine", probe, "end-session", kWindowClass, pid};
            break;
        case Ask::kUpgrade:
            argv = {"wine", probe, "close", kWindowClass, "1", pid};
            break;
        case Ask::kUninstall:
            argv = {"wine", probe, "close", kWindowClass, "0", pid};
            break;
    }
    static int asks = 0;
    return ChildProcess::Start(argv, {}, dir + "/ask-" + std::to_string(++asks) + ".log");
}

// Whether the daemon's named event `name` exists: opened here, or under wine by the helper.
inline bool DaemonEventExists(const std::string& name, const std::string& dir) {
    if (!UnderWine()) {
        KVBaseEvent event;
        return event.Open(name) == 0;
    }
    const ProgramRun run =
        RunProgram({"wine", WineBinDir() + "/win_probe.exe", "is-event", name}, dir);
    return run.code == 0;
}
#endif

}  // namespace TQ::testing
