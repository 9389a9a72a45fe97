// The download daemon: started by a front-end with "-runtime <descriptor path>".
#include <google/protobuf/stubs/common.h>

#include <cstdio>
#include <memory>
#include <string>

#include "DaemonUsage.h"
#include "KVBTSession.h"
#include "KVFileName.h"
#include "KVFrameWorkStat.h"
#include "KVMemDumper.h"
#include "KVMessagePort.h"
#include "KVProcess.h"
#include "KVProductSettings.h"
#include "KVREReridazeApp.h"
#include "KVSharedLibrary.h"
#include "KVVersionInfo.h"

namespace {

void InstallCrashReporter() {
    using namespace TQ;
    const std::string reporter =
        KVFileName::JoinFileName(KVFileName::GetDirectory(KVSharedLibrary::GetModuleFullName()),
                                 ProductSettings::CrashReporter());
    KVVersionInfo version;
    version.InitLocalVersion();
    KVMemDumperSingleton::Instance().Install(reporter, 2, ProductSettings::DisplayName(),
                                             version.Format(), "", true,
                                             &KVMemDumper::DefaultExceptHanler);
}

// Sends what is pending on this thread, then closes the reporter's worker with no time limit.
void FlushStatistics() {
    TQ::KVFrameWorkStat::GetInstance().FlushAtExit();
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before anything starts: the daemon's own start-up is unchanged without them.
    if (const auto info = TQ::DaemonInfoRequest(argc, argv)) {
        std::fputs(info->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Said at once; start-up itself still decides, and exits with 100 without a -runtime FILE.
    const TQ::CommandLineCheck check = TQ::CheckCommandLine({argv + 1, argv + argc});
    if (!check.problem.empty())
        std::fputs(TQ::UsageErrorLine(check.problem).c_str(), stderr);
    // Before any thread exists, so that only the main loop's pump sees these signals.
    TQ::KVMessagePort::BlockSignals();
    // A front-end that closes our stderr must not kill us with the next debug line.
    TQ::KVProcess::IgnoreBrokenPipes();
    InstallCrashReporter();

    // Engine overrides are checked before anything is created: a typo must not surface later as
    // a session that cannot start.
    std::string settings_error;
    if (!TQ::ValidateEngineSettings(TQ::ProductSettings::EngineSettings(), settings_error)) {
        std::fprintf(stderr, "rereridaze: RERERIDAZE_ENGINE_SETTINGS: %s\n",
                     settings_error.c_str());
        return TQ::kExitBadEngineSettings;
    }

    int r = 0;
    {
        auto app = std::make_unique<TQ::KVREReridazeApp>();
        r = app->Init();
        if (r != 0) {
            std::fputs(TQ::StartFailureLine(r, app->runtime_info().file).c_str(), stderr);
            app->Uninit();
            return r;
        }
        r = app->Run();
        app->CloseWorkingEvent();
        FlushStatistics();
        app->Uninit();
    }
    google::protobuf::ShutdownProtobufLibrary();
    return r;
}
