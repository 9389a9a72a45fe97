/*
 * Runs a program to its end by giving ChildProcess::Start two output files, waiting, and reading
 * both back as text.
 */
#include "ChildProcess.h"

#include "KVProcess.h"
#include "TempDir.h"

namespace TQ::testing {

namespace {

// Programs on Windows end their text lines with CR LF; the tests read lines.
std::string TextLines(std::string text) {
#ifdef _WIN32
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR goes only when LF follows: "a\r\nb\r" becomes "a\nb\r".
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out.push_back(text[i]);
    }
    return out;
#else
    return text;
#endif
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& dir,
                      const std::map<std::string, std::string>& extra_env,
                      std::chrono::milliseconds timeout) {
    static int runs = 0;
    // Process id and counter keep names unique; the files are opened for appending, so a reused
    // name would mix two runs.
    const std::string base =
        dir + "/run-" + std::to_string(KVProcess::CurrentId()) + "-" + std::to_string(++runs);
    auto child = ChildProcess::Start(argv, extra_env, base + ".out", base + ".err");
    ProgramRun run;
    if (!child->WaitExit(run.code, timeout))
        run.code = -1;
    // After a time-out this reads what was written so far; child's destructor then ends the
    // program.
    run.out = TextLines(ReadFile(base + ".out"));
    run.err = TextLines(ReadFile(base + ".err"));
    return run;
}

}  // namespace TQ::testing
