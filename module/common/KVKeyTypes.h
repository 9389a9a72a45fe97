// Key types of the keyed data encoding (KVSecretDownload).
#pragma once

namespace TQ {

enum class KVKeyTypes : int {
    kStat = 3,    // statistics batches: key derived from the statistics key setting
    kToken = 10,  // session tokens: key drawn at random once per process
};

}  // namespace TQ
