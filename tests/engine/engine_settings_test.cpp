/*
 * Checks the libtorrent settings a session starts with and the text that can override them.
 * MakeSessionSettings builds a settings_pack from a version string and a port range, and
 * ApplyEngineSettingsText then lays comma-separated name=value pairs over it. The tests read the
 * result back by libtorrent's own keys. A rejected text must leave the pack as it was, and
 * ValidateEngineSettings must refuse the same text.
 */
#include <gtest/gtest.h>

#include <string>

#include <libtorrent/alert.hpp>
#include <libtorrent/settings_pack.hpp>

#include "KVBTSession.h"
#include "KVEngineSettings.h"

namespace TQ {
namespace {

using sp = lt::settings_pack;

TEST(EngineSettings, SessionPack) {
    sp pack = MakeSessionSettings("1.1.1.117", 6881, 50000);
    // rfind with position 0 matches only at the start, so this is a prefix test and the rest of
    // the agent string is left open.
    EXPECT_EQ(pack.get_str(sp::user_agent).rfind("Mozilla/5.0 (Windows NT 6.1; WOW64)", 0), 0u);
    EXPECT_EQ(pack.get_str(sp::soft_version), "1.1.1.117");
    EXPECT_EQ(pack.get_str(sp::peer_fingerprint), "-LT1100-");
    EXPECT_EQ(pack.get_int(sp::alert_mask), 89);
    // The second port is the end of the range and not a count: 50000 - 6881 gives 43119 further
    // ports to try after 6881.
    EXPECT_EQ(pack.get_int(sp::max_retry_port_bind), 50000 - 6881);
    EXPECT_EQ(pack.get_str(sp::listen_interfaces), "0.0.0.0:6881");
    EXPECT_TRUE(pack.get_bool(sp::always_send_user_agent));
    EXPECT_FALSE(pack.get_bool(sp::announce_to_all_tiers));
    EXPECT_FALSE(pack.get_bool(sp::announce_to_all_trackers));
    EXPECT_FALSE(pack.get_bool(sp::dont_count_slow_torrents));
    EXPECT_TRUE(pack.get_bool(sp::allow_multiple_connections_per_ip));
    EXPECT_EQ(pack.get_int(sp::stop_tracker_timeout), 2);
    EXPECT_EQ(pack.get_int(sp::mixed_mode_algorithm), sp::prefer_tcp);
    EXPECT_EQ(pack.get_int(sp::tracker_backoff), 800);
    EXPECT_TRUE(pack.get_bool(sp::disable_seed_download));
    EXPECT_TRUE(pack.get_bool(sp::enable_upnp));
    EXPECT_TRUE(pack.get_bool(sp::enable_natpmp));
    EXPECT_TRUE(pack.get_bool(sp::enable_lsd));
    EXPECT_FALSE(pack.get_bool(sp::tracker_random_ip));
    EXPECT_EQ(pack.get_int(sp::in_enc_policy), sp::pe_disabled);
    EXPECT_EQ(pack.get_int(sp::out_enc_policy), sp::pe_disabled);
    EXPECT_EQ(pack.get_int(sp::aio_threads), 2);
    EXPECT_EQ(pack.get_int(sp::max_queued_disk_bytes), 8 * 1024 * 1024);
    // has_val tells a key that was not set from one set to its default, which the get functions
    // cannot do.
    EXPECT_FALSE(pack.has_val(sp::is_vip));
    EXPECT_FALSE(pack.has_val(sp::uid));
    EXPECT_FALSE(pack.has_val(sp::enable_dht)) << "DHT keeps the engine default";
}

TEST(EngineSettings, OverrideTextIsAppliedByName) {
    sp pack = MakeSessionSettings("v", 6881, 6890);
    std::string error;
    ASSERT_TRUE(ApplyEngineSettingsText(
        pack,
        "enable_dht=false,enable_lsd=0,listen_interfaces=127.0.0.1:7001,127.0.0.1:7002,"
        "tracker_backoff=250,enable_upnp=true",
        error))
        << error;
    EXPECT_FALSE(pack.get_bool(sp::enable_dht));
    EXPECT_FALSE(pack.get_bool(sp::enable_lsd));
    EXPECT_EQ(pack.get_str(sp::listen_interfaces), "127.0.0.1:7001,127.0.0.1:7002");
    EXPECT_EQ(pack.get_int(sp::tracker_backoff), 250);
    // SessionPack expects this to be on already, so here it shows that "true" is accepted as a
    // spelling, beside "false" and "0" above.
    EXPECT_TRUE(pack.get_bool(sp::enable_upnp));
    EXPECT_TRUE(ApplyEngineSettingsText(pack, "", error)) << "empty text changes nothing";
}

TEST(EngineSettings, BadOverrideIsRejectedAndChangesNothing) {
    struct Case {
        const char* text;
        // Text the error must contain, so that the user can find the bad entry. For an entry with
        // an empty name that is a pair of quotes.
        const char* mentions;
    };
    // 99999999999 does not fit a 32-bit int, and 12x has a number in front but does not end there.
    // The last two rows put a valid setting before the bad one.
    const Case cases[] = {
        {"no_such_setting=1", "no_such_setting"},
        {"enable_dht=maybe", "enable_dht"},
        {"tracker_backoff=12x", "tracker_backoff"},
        {"tracker_backoff=", "tracker_backoff"},
        {"tracker_backoff=99999999999", "tracker_backoff"},
        {"enable_dht", "enable_dht"},
        {"tracker_backoff=3,bogus", "bogus"},
        {"enable_lsd=false,=1", "\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sp pack = MakeSessionSettings("v", 1, 2);
        std::string error;
        EXPECT_FALSE(ApplyEngineSettingsText(pack, c.text, error));
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        // "enable_lsd=false,=1" would leave this false if entries were applied as they are parsed.
        // "tracker_backoff=3,bogus" would likewise leave 3 instead of 800 below.
        EXPECT_TRUE(pack.get_bool(sp::enable_lsd)) << "pack untouched";
        EXPECT_EQ(pack.get_int(sp::tracker_backoff), 800);
        std::string validate_error;
        EXPECT_FALSE(ValidateEngineSettings(c.text, validate_error));
    }
}

}  // namespace
}  // namespace TQ
