#include "KVPathSeparators.h"

namespace TQ {

const char kPathSeparators[] = "/";

}  // namespace TQ
