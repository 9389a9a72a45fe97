// The patched engine declares these decision points and the program defines them; each one
// forwards to the plain function that holds the decision.
#include <libtorrent/aux_/ext_hooks.hpp>

#include "announce_query.h"
#include "file_split.h"
#include "low_speed_reannounce.h"
#include "speed_mode.h"
#include "tracker_response_keys.h"
#include "web_arbitration.h"
#include "web_picks.h"

namespace libtorrent::ext {

namespace tq = TQ::engine_ext;

// Plain values pass straight through in hooks like this one; hooks that take or return structs
// copy them field by field, because the engine and the program each declare their own types.
int normalize_vip_level(int level) {
    return tq::NormalizeVipLevel(level);
}

speed_mode_change on_speed_mode_change(bool full, bool paused, bool seed, bool downloading) {
    const tq::SpeedModeChange c = tq::OnSpeedModeChange(full, paused, seed, downloading);
    // The result is copied by name, so the two structs may order their members differently.
    speed_mode_change out;
    out.reannounce_verified = c.reannounce_verified;
    out.rearm_tracker_timer = c.rearm_tracker_timer;
    return out;
}

int web_seed_bucket(int type) {
    return tq::WebSeedBucket(type);
}

web_arbitration_result arbitrate_web_seeds(web_arbitration_input const& in) {
    // A field added to the engine's input reaches the decision only if it is also copied here; the
    // compiler does not report one left out.
    tq::WebArbitrationInput i;
    i.download_rate = in.download_rate;
    i.web_rate = in.web_rate;
    i.vip_rate = in.vip_rate;
    i.svip_rate = in.svip_rate;
    i.bt_speed_limit = in.bt_speed_limit;
    i.blocked = in.blocked;
    const tq::WebArbitrationResult r = tq::ArbitrateWebSeeds(i);
    // The same holds on the way back: the engine sees just the three members assigned below.
    web_arbitration_result out;
    out.blocked = r.blocked;
    out.newly_blocked = r.newly_blocked;
    out.disconnect_one = r.disconnect_one;
    return out;
}

int web_request_budget(web_request_budget_input const& in) {
    tq::WebBudgetInput i;
    i.downloaded = in.downloaded;
    i.piece_size = in.piece_size;
    i.block_size = in.block_size;
    i.default_blocks = in.default_blocks;
    i.outstanding_blocks = in.outstanding_blocks;
    i.beside_peers = in.beside_peers;
    i.beside_seeds = in.beside_seeds;
    i.keeps_alive = in.keeps_alive;
    return tq::WebRequestBudget(i);
}

int web_pick_start(std::vector<bool> const& pickable, int continue_from, bool beside_peers,
                   std::uint32_t seed) {
    // The vector is passed by reference, so the engine's list of pickable entries is not copied
    // for each pick.
    return tq::WebPickStart(pickable, continue_from, beside_peers, seed);
}

bool web_swarm_is_enough(int bt_rate, int web_rate) {
    return tq::WebSwarmIsEnough(bt_rate, web_rate);
}

std::string build_announce_url(announce_query const& q) {
    // AnnounceQuery starts with zeros and empty strings, so a field not copied here would be
    // announced as 0 or blank rather than fail to build.
    tq::AnnounceQuery a;
    a.url = q.url;
    a.info_hash = q.info_hash;
    a.peer_id = q.peer_id;
    a.port = q.port;
    a.uploaded = q.uploaded;
    a.downloaded = q.downloaded;
    a.left = q.left;
    a.corrupt = q.corrupt;
    a.key = q.key;
    a.event = q.event;
    a.num_want = q.num_want;
    a.download_rate = q.download_rate;
    a.upload_rate = q.upload_rate;
    a.soft_version = q.soft_version;
    a.vip = q.vip;
    a.uid = q.uid;
    return tq::BuildAnnounceUrl(a);
}

tracker_speed_keys read_tracker_speed_keys(std::optional<std::int64_t> pure_bt_speed,
                                           std::optional<std::int64_t> seed_speed_policy) {
    // The optionals are handed on unopened, which keeps a key the tracker did not send distinct
    // from one sent as 0.
    const tq::TrackerSpeedKeys k = tq::ReadTrackerSpeedKeys(pure_bt_speed, seed_speed_policy);
    tracker_speed_keys out;
    out.pure_bt_speed = k.pure_bt_speed;
    out.seed_speed_policy = k.seed_speed_policy;
    return out;
}

void apply_tracker_speed_keys(tracker_speed_keys const& keys, std::uint32_t& bt_speed_limit,
                              int& seed_speed_policy) {
    // The braces fill the program's struct by position, so this order must match its declaration.
    // The last two arguments are references to the engine's own variables, so what the callee
    // assigns takes effect there without a return value.
    tq::ApplyTrackerSpeedKeys({keys.pure_bt_speed, keys.seed_speed_policy}, bt_speed_limit,
                              seed_speed_policy);
}

std::size_t tracker_addresses_to_keep(bool random_ip, std::size_t count) {
    return tq::TrackerAddressesToKeep(random_ip, count);
}

bool reannounce_countdown_expired(std::uint32_t& countdown, int interval) {
    // countdown is the engine's own counter, passed by reference, so a change made by the callee
    // lasts until the next call.
    return tq::ReannounceCountdownExpired(countdown, interval);
}

bool low_speed_reannounce_due(low_speed_input const& in) {
    // Gathers the torrent's state into one struct so that the decision needs no engine types.
    tq::LowSpeedState s;
    s.below_connection_limit = in.below_connection_limit;
    s.checking = in.checking;
    s.aborting = in.aborting;
    s.seeding_or_finished = in.seeding_or_finished;
    s.download_rate = in.download_rate;
    s.bt_speed_limit = in.bt_speed_limit;
    s.download_limit = in.download_limit;
    s.has_peer_list = in.has_peer_list;
    s.connect_candidates = in.connect_candidates;
    return tq::LowSpeedReannounceDue(s);
}

std::vector<split_part> split_file_parts(std::string const& path, std::int64_t size) {
    std::vector<split_part> out;
    // Order is kept, so entry i is the file ending in ".part" plus i. A size of 5000000000 gives
    // parts of 4294967295 and 705032705 bytes; a size of 4294967295 or less gives an empty list,
    // meaning the file is not split.
    for (const tq::SplitPart& p : tq::SplitFileParts(path, size)) {
        split_part part;
        part.path = p.path;
        part.size = p.size;
        out.push_back(std::move(part));
    }
    return out;
}

bool split_request_drops_trailing_slash(std::string const& file_path) {
    // Looks at what follows the last ".kvz": "x.kvz.part3" gives true, while "x.kvz" and "x.part3"
    // give false.
    return tq::SplitRequestDropsTrailingSlash(file_path);
}

}  // namespace libtorrent::ext
