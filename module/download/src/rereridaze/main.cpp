// The download daemon: started by a front-end with "-runtime <descriptor path>".
#include <google/protobuf/stubs/common.h>
#include <signal.h>

#include <memory>

#include "KVFileName.h"
#include "KVFrameWorkStat.h"
#include "KVMemDumper.h"
#include "KVMessagePort.h"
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
    version.SetVersion(1, 1, 1, 117);
    KVMemDumperSingleton::Instance().Install(reporter, 2, ProductSettings::DisplayName(),
                                             version.Format(), "", true,
                                             &KVMemDumper::DefaultExceptHanler);
}

// Sends what is pending on this thread, then closes the reporter's worker with no time limit.
void FlushStatistics() { TQ::KVFrameWorkStat::GetInstance().FlushAtExit(); }

}  // namespace

int main() {
    // Before any thread exists, so that only the main loop's pump sees these signals.
    TQ::KVMessagePort::BlockSignals();
    // A front-end that closes our stderr must not kill us with the next debug line.
    signal(SIGPIPE, SIG_IGN);
    InstallCrashReporter();

    int r = 0;
    {
        auto app = std::make_unique<TQ::KVREReridazeApp>();
        r = app->Init();
        if (r != 0) {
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
