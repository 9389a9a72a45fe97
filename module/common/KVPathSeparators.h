// The characters that separate path components on this platform.
#pragma once

namespace TQ {

// "/" on POSIX; "/\\" on Windows, where both separate (front-ends pass '\' paths).
extern const char kPathSeparators[];

}  // namespace TQ
