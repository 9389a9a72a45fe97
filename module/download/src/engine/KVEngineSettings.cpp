/*
 * Builds the settings pack an engine session starts with, and lays overrides written as text on
 * top of such a pack. The override code works in two passes: the first cuts the text into entries
 * and resolves each name to an engine index, the second converts the values by the type encoded in
 * that index. Both passes can fail, so the caller's pack is replaced only after the last value has
 * been accepted. Validation runs the same code on a scratch pack, so it accepts exactly what
 * applying accepts.
 */
#include "KVEngineSettings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <libtorrent/alert.hpp>
#include <libtorrent/fingerprint.hpp>

#include "KVBTSession.h"

namespace TQ {

namespace {

constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/39.0.2171.95 Safari/537.36";

// error, storage, tracker and status notifications
constexpr int kAlertMask = 89;

// One override after the first pass; index carries the setting's type in its type_mask bits as
// well as its identity.
struct Entry {
    int index;
    std::string name;
    std::string value;
};

// The whole text must be one decimal int: "12x" stops at 'x' and is refused, and "2147483648" fits
// long long but exceeds INT_MAX. Empty text needs its own test, since strtoll would leave end on
// the terminator and yield 0.
bool ParseInt(const std::string& text, int& out) {
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but never clears it, so a stale value would reject good
    // input.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Matching is exact and case-sensitive, so "True" is refused; out keeps its value on failure.
bool ParseBool(const std::string& text, bool& out) {
    if (text == "true" || text == "1") {
        out = true;
        return true;
    }
    if (text == "false" || text == "0") {
        out = false;
        return true;
    }
    return false;
}

}  // namespace

lt::settings_pack MakeSessionSettings(const std::string& soft_version, int first_port,
                                      int last_port) {
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::user_agent, kUserAgent);
    pack.set_str(lt::settings_pack::soft_version, soft_version);
    pack.set_str(lt::settings_pack::peer_fingerprint, lt::generate_fingerprint("LT", 1, 1, 0, 0));
    pack.set_int(lt::settings_pack::alert_mask, kAlertMask);
    // Counts retries after the first bind, each one port higher: 6881 to 6889 gives 8 retries,
    // nine ports in all. last_port must not be below first_port.
    pack.set_int(lt::settings_pack::max_retry_port_bind, last_port - first_port);
    char listen[100];
    std::snprintf(listen, sizeof listen, "%s:%d", "0.0.0.0", first_port);
    pack.set_str(lt::settings_pack::listen_interfaces, listen);
    pack.set_bool(lt::settings_pack::always_send_user_agent, true);
    // With both announce flags off, a later tier is a fallback for when earlier ones fail, which
    // makes tracker tier numbers matter.
    pack.set_bool(lt::settings_pack::announce_to_all_tiers, false);
    pack.set_bool(lt::settings_pack::announce_to_all_trackers, false);
    pack.set_bool(lt::settings_pack::dont_count_slow_torrents, false);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    pack.set_int(lt::settings_pack::stop_tracker_timeout, 2);
    pack.set_int(lt::settings_pack::mixed_mode_algorithm, lt::settings_pack::prefer_tcp);
    pack.set_int(lt::settings_pack::tracker_backoff, 800);
    pack.set_bool(lt::settings_pack::disable_seed_download, true);
    pack.set_bool(lt::settings_pack::enable_upnp, true);
    pack.set_bool(lt::settings_pack::enable_natpmp, true);
    pack.set_bool(lt::settings_pack::enable_lsd, true);
    pack.set_bool(lt::settings_pack::tracker_random_ip, false);
    // Plain handshakes: 2.0 cannot compile encryption out, so it is refused by policy.
    pack.set_int(lt::settings_pack::in_enc_policy, lt::settings_pack::pe_disabled);
    pack.set_int(lt::settings_pack::out_enc_policy, lt::settings_pack::pe_disabled);
    // Two disk threads write (more of them writing one file spin on its lock); pieces are
    // verified on the hashing thread. A deeper write queue keeps a fast web seed's socket
    // read while the disk catches up.
    pack.set_int(lt::settings_pack::aio_threads, 2);
    pack.set_int(lt::settings_pack::max_queued_disk_bytes, 8 * 1024 * 1024);
    return pack;
}

bool ApplyEngineSettingsText(lt::settings_pack& pack, const std::string& text, std::string& error) {
    std::vector<Entry> entries;
    std::size_t pos = 0;
    // Empty text yields no entries and succeeds. A trailing comma still produces one last empty
    // piece, because pos may equal the size.
    while (pos <= text.size() && !text.empty()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos)
            comma = text.size();
        std::string piece = text.substr(pos, comma - pos);
        pos = comma + 1;
        std::size_t eq = piece.find('=');
        if (eq == std::string::npos) {
            bool continues =
                !entries.empty() && (entries.back().index & lt::settings_pack::type_mask) ==
                                        lt::settings_pack::string_type_base;
            if (!continues) {
                error = "engine setting without a value: \"" + piece + "\"";
                return false;
            }
            entries.back().value += "," + piece;
            continue;
        }
        // Splits at the first '=', so a value may contain more of them. Nothing is trimmed: a
        // space after a comma becomes part of the name.
        Entry e{-1, piece.substr(0, eq), piece.substr(eq + 1)};
        e.index = lt::setting_by_name(e.name);
        if (e.index < 0) {
            error = "unknown engine setting \"" + e.name + "\"";
            return false;
        }
        entries.push_back(std::move(e));
    }

    // Works on a copy, so a bad value late in the text cannot leave earlier ones applied. Entries
    // go in text order, and the last duplicate wins.
    lt::settings_pack updated = pack;
    for (const Entry& e : entries) {
        switch (e.index & lt::settings_pack::type_mask) {
            case lt::settings_pack::string_type_base:
                updated.set_str(e.index, e.value);
                break;
            case lt::settings_pack::int_type_base: {
                int v = 0;
                if (!ParseInt(e.value, v)) {
                    error =
                        "engine setting " + e.name + " needs an integer, got \"" + e.value + "\"";
                    return false;
                }
                updated.set_int(e.index, v);
                break;
            }
            // Only bool settings remain here, as unknown names were refused in the first pass.
            default: {
                bool v = false;
                if (!ParseBool(e.value, v)) {
                    error = "engine setting " + e.name + " needs true or false, got \"" + e.value +
                            "\"";
                    return false;
                }
                updated.set_bool(e.index, v);
                break;
            }
        }
    }
    pack = std::move(updated);
    return true;
}

// Checks names and value types only, not whether a session can use the values.
bool ValidateEngineSettings(const std::string& text, std::string& error) {
    lt::settings_pack scratch;
    return ApplyEngineSettingsText(scratch, text, error);
}

}  // namespace TQ
