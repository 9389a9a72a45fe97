// JSON text to KVJsonValue.
#pragma once

#include <string>

#include "KVJsonValue.h"

namespace TQ {

class KVJsonReader {
public:
    // False, and a null value, when the text is not one complete JSON document.
    static bool Parse(const std::string& text, KVJsonValue& value);
};

}  // namespace TQ
