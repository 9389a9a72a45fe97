// KVJsonValue to compact JSON text.
#pragma once

#include <string>

#include "KVJsonValue.h"

namespace TQ {

class KVJsonWriter {
public:
    // Invalid UTF-8 inside strings is written as U+FFFD rather than failing the whole document.
    static std::string Write(const KVJsonValue& value);
};

}  // namespace TQ
