#include "ChildProcess.h"

#include "KVProcess.h"
#include "TempDir.h"

namespace TQ::testing {

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& dir,
                      const std::map<std::string, std::string>& extra_env,
                      std::chrono::milliseconds timeout) {
    static int runs = 0;
    const std::string base =
        dir + "/run-" + std::to_string(KVProcess::CurrentId()) + "-" + std::to_string(++runs);
    auto child = ChildProcess::Start(argv, extra_env, base + ".out", base + ".err");
    ProgramRun run;
    if (!child->WaitExit(run.code, timeout))
        run.code = -1;
    run.out = ReadFile(base + ".out");
    run.err = ReadFile(base + ".err");
    return run;
}

}  // namespace TQ::testing
