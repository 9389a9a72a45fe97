/*
 * Serialises to one line: an indent of -1 disables pretty-printing.
 */
#include "KVJsonWriter.h"

namespace TQ {

std::string KVJsonWriter::Write(const KVJsonValue& value) {
    return value.Json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace TQ
