// The engine's HTTP tracker-response parser, with the two added keys, on arbitrary response
// bodies; a successful response's keys are then applied as the torrent applies them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <libtorrent/http_tracker_connection.hpp>

#include "tracker_response_keys.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "tracker_response: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lt::error_code ec;
    const lt::tracker_response resp = lt::parse_tracker_response(
        {reinterpret_cast<const char*>(data), static_cast<std::ptrdiff_t>(size)}, ec, {},
        lt::sha1_hash());
    if (ec)
        return 0;
    std::uint32_t limit = 204800;
    int policy = 0;
    TQ::engine_ext::ApplyTrackerSpeedKeys({resp.pure_bt_speed, resp.seed_speed_policy}, limit,
                                          policy);
    // Only positive speeds and non-negative policies are taken.
    Check(resp.pure_bt_speed > 0 || limit == 204800, "a non-positive speed changed the limit");
    Check(resp.pure_bt_speed <= 0 || limit > 0, "a positive speed gave no limit");
    Check(policy >= 0, "a negative policy was taken");
    return 0;
}
