/*
 * Keeps the debug-line setting from its first query for the whole run.
 */
#include "KVDebugLine.h"

#include "KVProductSettings.h"

namespace TQ {

bool DebugLinesOn() {
    static const bool on = ProductSettings::DebugLines();
    return on;
}

}  // namespace TQ
