#include "KVProductSettings.h"

#include <cstdlib>

#include "product_defaults.h"

namespace TQ::ProductSettings {
namespace {

std::string Get(const char* env, const char* fallback) {
    const char* v = std::getenv(env);
    return v != nullptr ? std::string(v) : std::string(fallback);
}

std::vector<std::string> SplitComma(const std::string& s) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    std::string::size_type start = 0;
    for (;;) {
        auto comma = s.find(',', start);
        out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace

std::string SigningConstant() {
    return Get("RERERIDAZE_SIGNING_CONSTANT", product_defaults::kSigningConstant);
}
std::string TokenMarker() { return Get("RERERIDAZE_TOKEN_MARKER", product_defaults::kTokenMarker); }
std::vector<std::string> TrackerHosts() {
    return SplitComma(Get("RERERIDAZE_TRACKERS", product_defaults::kTrackers));
}
std::string StatServer() { return Get("RERERIDAZE_STAT_SERVER", product_defaults::kStatServer); }
std::string StatKey() { return Get("RERERIDAZE_STAT_KEY", product_defaults::kStatKey); }
std::string ProductKey() { return Get("RERERIDAZE_PRODUCT_KEY", product_defaults::kProductKey); }
std::string DisplayName() {
    return Get("RERERIDAZE_DISPLAY_NAME", product_defaults::kDisplayName);
}
uint32_t Channel() {
    std::string v = Get("RERERIDAZE_CHANNEL", product_defaults::kChannel);
    return static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
}
std::string SubChannelKey() {
    return Get("RERERIDAZE_SUBCHANNEL_KEY", product_defaults::kSubChannelKey);
}
std::string CrashReporter() {
    return Get("RERERIDAZE_CRASH_REPORTER", product_defaults::kCrashReporter);
}
std::pair<int, int> PortRange() {
    std::string v = Get("RERERIDAZE_PORT_RANGE", product_defaults::kPortRange);
    auto dash = v.find('-');
    int first = std::atoi(v.substr(0, dash).c_str());
    int last = dash == std::string::npos ? first : std::atoi(v.substr(dash + 1).c_str());
    if (first <= 0 || first > 65535 || last < first || last > 65535) return {6881, 50000};
    return {first, last};
}
std::string EngineSettings() { return Get("RERERIDAZE_ENGINE_SETTINGS", ""); }

}  // namespace TQ::ProductSettings
