// Installs the crash reporter like the daemon does, then crashes with the signal named by argv[2]
// ("segv" or "abort"). argv[1] is the reporter program.
#include <cstdlib>
#include <cstring>

#include "KVMemDumper.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    TQ::KVMemDumperSingleton::Instance().Install(argv[1], 2, "CrashProbe", "1.1.1.117", "", true,
                                                 &TQ::KVMemDumper::DefaultExceptHanler);
    if (std::strcmp(argv[2], "abort") == 0)
        std::abort();
    volatile int* volatile p = nullptr;
    *p = 1;
    return 0;
}
