// Installs the crash reporter as the daemon does (the reporter program beside the executable),
// then crashes as argv[1] says: segv, abort, thread-segv (on a worker), thread-overflow (a
// worker's stack overflows).
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "KVFileName.h"
#include "KVMemDumper.h"
#include "KVProductSettings.h"
#include "KVSharedLibrary.h"
#include "KVThread.h"

namespace {

void Segv() {
    volatile int* volatile p = nullptr;
    *p = 1;
}

int Recurse(int depth) {
    if (depth == std::numeric_limits<int>::max())
        return 0;
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string reporter = TQ::KVFileName::JoinFileName(
        TQ::KVFileName::GetDirectory(TQ::KVSharedLibrary::GetModuleFullName()),
        TQ::ProductSettings::CrashReporter());
    TQ::KVMemDumperSingleton::Instance().Install(reporter, 2, "CrashProbe", "1.1.1.117", "", true,
                                                 &TQ::KVMemDumper::DefaultExceptHanler);
    const std::string how = argv[1];
    if (how == "abort")
        std::abort();
    if (how == "thread-segv" || how == "thread-overflow") {
        TQ::KVThread worker([&] {
            if (how == "thread-segv")
                Segv();
            std::printf("%d\n", Recurse(0));
        });
        worker.Start();
        worker.TimeJoin(TQ::KVThread::kInfinite);
        return 3;
    }
    Segv();
    return 0;
}
