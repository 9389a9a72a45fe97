// Installs the crash reporter as the daemon does (the reporter program beside the executable),
// then crashes as argv[1] says: segv, abort, thread-segv (on a worker), thread-overflow (a
// worker's stack overflows).
#include <string>

#include "KVFileName.h"
#include "KVMemDumper.h"
#include "KVProductSettings.h"
#include "KVSharedLibrary.h"
#include "common/CrashKinds.h"

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string reporter = TQ::KVFileName::JoinFileName(
        TQ::KVFileName::GetDirectory(TQ::KVSharedLibrary::GetModuleFullName()),
        TQ::ProductSettings::CrashReporter());
    TQ::KVMemDumperSingleton::Instance().Install(reporter, 2, "CrashProbe", "1.1.1.117", "", true,
                                                 &TQ::KVMemDumper::DefaultExceptHanler);
    TQ::testing::Crash(argv[1]);
    return 3;  // a worker that did not crash the process
}
