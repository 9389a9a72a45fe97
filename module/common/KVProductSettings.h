// Product settings: fixed at build time (cmake/ProductSettings.cmake), each overridable for one
// process through its environment variable. Secret values are never logged.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TQ::ProductSettings {

// One setting: its environment variable, what it is, and its build-time value.
struct Setting {
    const char* env;
    const char* meaning;
    const char* fallback;
    bool secret;  // the value is never shown, not even the build-time one
};

// Every setting the program reads, in the order of the accessors below. Help texts list this
// table, so a setting added here is documented where users look.
const std::vector<Setting>& Table();

// RERERIDAZE_SIGNING_CONSTANT: shared connect-signing constant (braced GUID).
std::string SigningConstant();
// RERERIDAZE_TOKEN_MARKER: 20-character session-token marker.
std::string TokenMarker();
// RERERIDAZE_TRACKERS: the four built-in tracker hosts, primary first; empty entries are
// kept in place (as empty strings) so that positions keep their tier.
std::vector<std::string> TrackerHosts();
// RERERIDAZE_STAT_SERVER: scheme, host and optional port of the statistics server.
std::string StatServer();
// RERERIDAZE_STAT_KEY: statistics encoding key.
std::string StatKey();
// RERERIDAZE_PRODUCT_KEY: the per-user store's folder name.
std::string ProductKey();
// RERERIDAZE_DISPLAY_NAME: the product's display name for this module.
std::string DisplayName();
// RERERIDAZE_CHANNEL: the channel number.
uint32_t Channel();
// RERERIDAZE_SUBCHANNEL_KEY: 24-character sub-channel key.
std::string SubChannelKey();
// RERERIDAZE_CRASH_REPORTER: crash reporter program file name beside the executable.
std::string CrashReporter();
// RERERIDAZE_PORT_RANGE: "first-last" of the control server's port search.
std::pair<int, int> PortRange();
// RERERIDAZE_ENGINE_SETTINGS: comma-separated name=value engine settings applied after the
// program's own pack. Empty when unset.
std::string EngineSettings();
// RERERIDAZE_DEBUG: whether debug lines go to standard error (any value but empty and "0").
bool DebugLines();

}  // namespace TQ::ProductSettings
