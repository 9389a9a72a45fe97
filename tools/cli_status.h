// Exit codes of rereridaze-cli.
#pragma once

namespace TQ::cli {

enum Status : int {
    kOk = 0,
    kFailed = 1,  // the operation could not be done
    kUsage = 2,   // bad command line
};

}  // namespace TQ::cli
