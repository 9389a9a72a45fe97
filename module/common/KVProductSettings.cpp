/*
 * Supplies the program's settings, each looked up in the environment with a built-in fallback
 * behind it. Table() ties every setting to its variable name, description and fallback; the
 * accessors pass a table position to Get and, where the text is not wanted as it stands, convert
 * it to a list, a number, a port range or a flag. Only the table is kept between calls: each
 * accessor asks the environment again.
 */
#include "KVProductSettings.h"

#include "KVEnvironment.h"
#include "product_defaults.h"

namespace TQ::ProductSettings {
namespace {

namespace defaults = product_defaults;

// Positions in Table().
enum Id : std::size_t {
    kSigningConstant,
    kTokenMarker,
    kTrackers,
    kStatServer,
    kStatKey,
    kProductKey,
    kDisplayName,
    kChannel,
    kSubChannelKey,
    kCrashReporter,
    kPortRange,
    kEngineSettings,
    kDebug,
    // Must stay last: it sizes the table, so a position added before it gets a slot that Table()
    // has to fill.
    kCount,
};

// The fallback steps in only when the lookup yields no value; an empty string yielded by the
// lookup would be kept as the setting.
std::string Get(Id id) {
    const Setting& s = Table()[id];
    return KVEnvironment::Get(s.env).value_or(std::string(s.fallback));
}

// Keeps empty pieces and spaces: "a,,b" gives "a", "" and "b", and "a," gives "a" and "". An empty
// text gives an empty list, not a list with one empty entry.
std::vector<std::string> SplitComma(const std::string& s) {
    std::vector<std::string> out;
    if (s.empty())
        return out;
    std::string::size_type start = 0;
    for (;;) {
        auto comma = s.find(',', start);
        out.push_back(
            s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

}  // namespace

const std::vector<Setting>& Table() {
    // Built on the first call and then shared; the language makes this initialisation safe when
    // threads race for it, and the returned reference stays valid until the program's statics are
    // destroyed.
    static const std::vector<Setting> table = [] {
        // Sized first and filled by position, so the order of the assignments below does not
        // matter.
        std::vector<Setting> t(kCount);
        t[kSigningConstant] = {"RERERIDAZE_SIGNING_CONSTANT",
                               "shared connect-signing constant (braced GUID, 38 characters)",
                               defaults::kSigningConstant, true};
        t[kTokenMarker] = {"RERERIDAZE_TOKEN_MARKER", "session-token marker (20 characters)",
                           defaults::kTokenMarker, true};
        t[kTrackers] = {"RERERIDAZE_TRACKERS",
                        "built-in tracker hosts, comma-separated, primary first; empty entries "
                        "are skipped",
                        defaults::kTrackers, false};
        t[kStatServer] = {"RERERIDAZE_STAT_SERVER",
                          "statistics server: scheme, host and optional port; empty: no upload",
                          defaults::kStatServer, false};
        t[kStatKey] = {"RERERIDAZE_STAT_KEY", "statistics encoding key", defaults::kStatKey, true};
        t[kProductKey] = {"RERERIDAZE_PRODUCT_KEY",
                          "product key: folder of the per-user store and of crash reports",
                          defaults::kProductKey, false};
        t[kDisplayName] = {"RERERIDAZE_DISPLAY_NAME", "the product's display name",
                           defaults::kDisplayName, false};
        t[kChannel] = {"RERERIDAZE_CHANNEL", "channel number sent with statistics",
                       defaults::kChannel, false};
        t[kSubChannelKey] = {"RERERIDAZE_SUBCHANNEL_KEY", "sub-channel key (24 characters)",
                             defaults::kSubChannelKey, true};
        t[kCrashReporter] = {"RERERIDAZE_CRASH_REPORTER",
                             "crash reporter program beside the executable",
                             defaults::kCrashReporter, false};
        t[kPortRange] = {"RERERIDAZE_PORT_RANGE",
                         "FIRST-LAST: ports searched for the control server on 127.0.0.1",
                         defaults::kPortRange, false};
        t[kEngineSettings] = {"RERERIDAZE_ENGINE_SETTINGS",
                              "comma-separated NAME=VALUE engine settings applied after the "
                              "program's own; an unknown name or bad value stops start-up",
                              "", false};
        t[kDebug] = {"RERERIDAZE_DEBUG",
                     "1: write debug lines (start-up, exit reasons, seeding reports) to standard "
                     "error; otherwise it stays silent unless something fails",
                     "0", false};
        return t;
    }();
    return table;
}

std::string SigningConstant() {
    return Get(kSigningConstant);
}
std::string TokenMarker() {
    return Get(kTokenMarker);
}
std::vector<std::string> TrackerHosts() {
    return SplitComma(Get(kTrackers));
}
std::string StatServer() {
    return Get(kStatServer);
}
std::string StatKey() {
    return Get(kStatKey);
}
std::string ProductKey() {
    return Get(kProductKey);
}
std::string DisplayName() {
    return Get(kDisplayName);
}
uint32_t Channel() {
    // Reads the leading decimal digits: "12x" gives 12, and text that starts with no number gives
    // 0.
    return static_cast<uint32_t>(std::strtoul(Get(kChannel).c_str(), nullptr, 10));
}
std::string SubChannelKey() {
    return Get(kSubChannelKey);
}
std::string CrashReporter() {
    return Get(kCrashReporter);
}
// "7000-7010" gives {7000, 7010}; "7000" alone gives the one-port range {7000, 7000}.
std::pair<int, int> PortRange() {
    std::string v = Get(kPortRange);
    auto dash = v.find('-');
    // Without a dash the position is npos, and substr then takes the whole text.
    int first = std::atoi(v.substr(0, dash).c_str());
    int last = dash == std::string::npos ? first : std::atoi(v.substr(dash + 1).c_str());
    // A bad half discards both: "7010-7000" is reversed, and "7000-" reads its end as 0, so each
    // gives the default range.
    if (first <= 0 || first > 65535 || last < first || last > 65535)
        return {6881, 50000};
    return {first, last};
}
std::string EngineSettings() {
    return Get(kEngineSettings);
}
bool DebugLines() {
    const std::string v = Get(kDebug);
    // Any text other than "0" or an empty one turns the lines on, not just "1".
    return !v.empty() && v != "0";
}

}  // namespace TQ::ProductSettings
