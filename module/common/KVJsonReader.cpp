/*
 * Parses with exceptions switched off, so malformed text shows up as a discarded value and becomes
 * a false return.
 */
#include "KVJsonReader.h"

namespace TQ {

bool KVJsonReader::Parse(const std::string& text, KVJsonValue& value) {
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        value.Clear();
        return false;
    }
    value = KVJsonValue(std::move(parsed));
    return true;
}

}  // namespace TQ
