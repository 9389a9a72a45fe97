// The added session settings are ordinary entries of the engine's settings list.
#include <gtest/gtest.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>

#include <string>

#include "engine_ext/engine_session.h"

namespace lt = libtorrent;

namespace {

// One expected triple: the name, the index it maps to, and the type bits that index must carry.
struct AddedSetting {
    const char* name;
    int index;
    int type_base;
};

// The mapping test walks this table, so a further added setting is covered there only once it has
// a row.
const AddedSetting kAdded[] = {
    {"soft_version", lt::settings_pack::soft_version, lt::settings_pack::string_type_base},
    {"is_vip", lt::settings_pack::is_vip, lt::settings_pack::int_type_base},
    {"uid", lt::settings_pack::uid, lt::settings_pack::int_type_base},
    {"disable_seed_download", lt::settings_pack::disable_seed_download,
     lt::settings_pack::bool_type_base},
    {"tracker_random_ip", lt::settings_pack::tracker_random_ip, lt::settings_pack::bool_type_base},
};

}  // namespace

TEST(AddedSettings, NameAndIndexMapBothWays) {
    for (const auto& s : kAdded) {
        SCOPED_TRACE(s.name);
        // An unknown name gives -1, which equals none of the indices in the table.
        EXPECT_EQ(lt::setting_by_name(s.name), s.index);
        EXPECT_STREQ(lt::name_for_setting(s.index), s.name);
        // The type bits of an index tell whether the setting is a string, an int or a bool, so a
        // setting placed in the wrong block fails here even if its name maps well.
        EXPECT_EQ(s.index & lt::settings_pack::type_mask, s.type_base);
    }
}

TEST(AddedSettings, StockIndicesStayPut) {
    // Appended at the end of each block: the last stock entry of each type keeps its name and
    // the added ones follow it.
    EXPECT_STREQ(lt::name_for_setting(lt::settings_pack::dht_bootstrap_nodes),
                 "dht_bootstrap_nodes");
    // Each added index is tied to the one before it, so an entry slipped in between breaks the
    // chain. If the engine gains stock settings at the end of a block, the anchor has to move to
    // the new last one.
    EXPECT_EQ(lt::settings_pack::soft_version, lt::settings_pack::dht_bootstrap_nodes + 1);
    EXPECT_STREQ(lt::name_for_setting(lt::settings_pack::socks5_udp_send_local_ep),
                 "socks5_udp_send_local_ep");
    EXPECT_EQ(lt::settings_pack::disable_seed_download,
              lt::settings_pack::socks5_udp_send_local_ep + 1);
    EXPECT_EQ(lt::settings_pack::tracker_random_ip, lt::settings_pack::disable_seed_download + 1);
    EXPECT_STREQ(lt::name_for_setting(lt::settings_pack::mmap_file_size_cutoff),
                 "mmap_file_size_cutoff");
    EXPECT_EQ(lt::settings_pack::is_vip, lt::settings_pack::mmap_file_size_cutoff + 1);
    EXPECT_EQ(lt::settings_pack::uid, lt::settings_pack::is_vip + 1);
}

TEST(AddedSettings, Defaults) {
    lt::settings_pack d = lt::default_settings();
    EXPECT_EQ(d.get_str(lt::settings_pack::soft_version), "");
    EXPECT_EQ(d.get_int(lt::settings_pack::is_vip), 0);
    EXPECT_EQ(d.get_int(lt::settings_pack::uid), 0);
    EXPECT_FALSE(d.get_bool(lt::settings_pack::disable_seed_download));
    // The one added bool that is on by default, which is why the tests below set it to false:
    // reading back true would prove nothing.
    EXPECT_TRUE(d.get_bool(lt::settings_pack::tracker_random_ip));
    // A stock setting is checked beside the added ones, to show that its default is still found
    // under its own index.
    EXPECT_EQ(d.get_int(lt::settings_pack::active_limit), 500);
}

// Settings are written by index and read by name, or the other way round, so both routes must
// reach the same slot in a running session.
TEST(AddedSettings, SessionReadsBackWhatWasSetByIndexAndByName) {
    lt::settings_pack p = TQ::engine_ext::LoopbackSettings();
    p.set_str(lt::settings_pack::soft_version, "1.1.1.117");
    p.set_int(lt::setting_by_name("is_vip"), 3);
    p.set_int(lt::settings_pack::uid, 12345);
    p.set_bool(lt::setting_by_name("disable_seed_download"), true);
    p.set_bool(lt::settings_pack::tracker_random_ip, false);
    lt::session ses(p);

    lt::settings_pack got = ses.get_settings();
    EXPECT_EQ(got.get_str(lt::settings_pack::soft_version), "1.1.1.117");
    EXPECT_EQ(got.get_int(lt::settings_pack::is_vip), 3);
    EXPECT_EQ(got.get_int(lt::setting_by_name("uid")), 12345);
    EXPECT_TRUE(got.get_bool(lt::settings_pack::disable_seed_download));
    EXPECT_FALSE(got.get_bool(lt::setting_by_name("tracker_random_ip")));
    // Nothing in the pack set this one, so the session must fill in the default.
    EXPECT_EQ(got.get_int(lt::settings_pack::active_limit), 500);

    // A pack carries only what was set in it. Applying these two must leave is_vip at 3, as the
    // last check shows.
    lt::settings_pack change;
    change.set_int(lt::settings_pack::uid, 7);
    change.set_str(lt::settings_pack::soft_version, "2.0");
    ses.apply_settings(change);
    // apply_settings only queues the change, but get_settings waits for an answer from the same
    // session thread, so it is handled after the change and needs no pause before it.
    got = ses.get_settings();
    EXPECT_EQ(got.get_int(lt::settings_pack::uid), 7);
    EXPECT_EQ(got.get_str(lt::settings_pack::soft_version), "2.0");
    EXPECT_EQ(got.get_int(lt::settings_pack::is_vip), 3);
}

TEST(AddedSettings, SavedAndLoadedByName) {
    // No session is started here; the parameters go to an entry, to bytes and back. The values set
    // below differ from the defaults, so a setting lost on the way shows up.
    lt::session_params params(TQ::engine_ext::LoopbackSettings());
    params.settings.set_str(lt::settings_pack::soft_version, "1.1.1.117");
    params.settings.set_int(lt::settings_pack::is_vip, 2);
    params.settings.set_int(lt::settings_pack::uid, 99);
    params.settings.set_bool(lt::settings_pack::disable_seed_download, true);
    params.settings.set_bool(lt::settings_pack::tracker_random_ip, false);

    lt::entry e = lt::write_session_params(params, lt::session_handle::save_settings);
    const lt::entry* settings = e.find_key("settings");
    // find_key returns null for a missing key, so the test must stop before the pointer is used.
    ASSERT_NE(settings, nullptr);
    // The saved keys are names and not indices, so stored settings do not depend on the numbering.
    EXPECT_EQ((*settings)["soft_version"].string(), "1.1.1.117");
    EXPECT_EQ((*settings)["is_vip"].integer(), 2);
    EXPECT_EQ((*settings)["uid"].integer(), 99);
    // Bencoding has no boolean type, so bools are stored as the integers 1 and 0.
    EXPECT_EQ((*settings)["disable_seed_download"].integer(), 1);
    EXPECT_EQ((*settings)["tracker_random_ip"].integer(), 0);

    std::vector<char> buf;
    // Going through the bytes also tests the parser, which has to turn the integers back into
    // bools by the type of the named setting.
    lt::bencode(std::back_inserter(buf), e);
    lt::session_params back = lt::read_session_params(buf, lt::session_handle::save_settings);
    EXPECT_EQ(back.settings.get_str(lt::settings_pack::soft_version), "1.1.1.117");
    EXPECT_EQ(back.settings.get_int(lt::settings_pack::is_vip), 2);
    EXPECT_EQ(back.settings.get_int(lt::settings_pack::uid), 99);
    EXPECT_TRUE(back.settings.get_bool(lt::settings_pack::disable_seed_download));
    EXPECT_FALSE(back.settings.get_bool(lt::settings_pack::tracker_random_ip));
}
