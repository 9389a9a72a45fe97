// Web seeds of each kind, served by nginx on loopback, and their accounting.
#include <gtest/gtest.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Servers.h"
#include "TempDir.h"
#include "TorrentMaker.h"
#include "engine_ext/engine_session.h"

namespace lt = libtorrent;
using TQ::testing::TempDir;

namespace TQ::engine_ext {
namespace {

constexpr std::int64_t kSize = 1024 * 1024;

struct Totals {
    std::int64_t web, external, vip, svip;
    bool operator==(const Totals& o) const {
        return web == o.web && external == o.external && vip == o.vip && svip == o.svip;
    }
};

std::ostream& operator<<(std::ostream& os, const Totals& t) {
    return os << "{" << t.web << ", " << t.external << ", " << t.vip << ", " << t.svip << "}";
}

Totals TotalsOf(const lt::torrent_status& st) {
    return {st.total_web_downloaded, st.total_web_downloaded_external, st.total_web_downloaded_vip,
            st.total_web_downloaded_svip};
}

// The four payload rates, in the same order.
Totals RatesOf(const lt::torrent_status& st) {
    return {st.web_download_payload_rate, st.external_download_payload_rate,
            st.vip_download_payload_rate, st.svip_download_payload_rate};
}

Totals TotalsOf(const lt::entry& resume) {
    auto get = [&](const char* key) {
        const lt::entry* e = resume.find_key(key);
        return e ? e->integer() : -1;
    };
    return {get("total_web_downloaded"), get("total_web_downloaded_external"),
            get("total_web_downloaded_vip"), get("total_web_downloaded_svip")};
}

class WebSeedTest : public ::testing::Test {
protected:
    void SetUp() override { torrent_ = MakeDataTorrent(dir_.path(), kSize, 11); }

    lt::add_torrent_params Params(const std::string& save) const {
        return TorrentParams(torrent_, dir_ / save);
    }

    TempDir dir_{"rrz-webseed"};
    std::string torrent_;
};

TEST_F(WebSeedTest, EachKindCountsInItsOwnBucketAndInResumeData) {
    TQ::testing::NginxServer web(dir_ / "data");
    const struct {
        int type;
        Totals expect;
    } cases[] = {
        {0, {kSize, 0, 0, 0}},
        {2, {0, kSize, 0, 0}},
        {3, {0, 0, kSize, 0}},
        {4, {0, 0, 0, kSize}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EngineSession s;
        lt::torrent_handle h = s.Add(Params("dl" + std::to_string(c.type)));
        h.add_url_seed(web.Url("file.bin"), c.type, false);
        // the rate is a five-second average: the kind's own one rises, the others stay 0
        Totals rates{};
        ASSERT_TRUE(s.WaitUntil([&] {
            rates = RatesOf(h.status());
            return rates.web + rates.external + rates.vip + rates.svip > 0;
        }));
        EXPECT_EQ(rates.web > 0, c.expect.web > 0) << rates;
        EXPECT_EQ(rates.external > 0, c.expect.external > 0) << rates;
        EXPECT_EQ(rates.vip > 0, c.expect.vip > 0) << rates;
        EXPECT_EQ(rates.svip > 0, c.expect.svip > 0) << rates;
        ASSERT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }));
        // the totals are brought up to date by the second tick after the last bytes
        ASSERT_TRUE(s.WaitUntil([&] { return TotalsOf(h.status()) == c.expect; }))
            << TotalsOf(h.status());
        const lt::torrent_status st = h.status();
        // this run's totals are those of plain web seeds only; the full one adds the HTTP
        // headers of every response
        EXPECT_EQ(st.web_total_payload_download, c.type == 0 ? kSize : 0);
        if (c.type == 0) {
            EXPECT_GT(st.web_total_download, st.web_total_payload_download);
        } else {
            EXPECT_EQ(st.web_total_download, 0);
        }

        const lt::entry resume = SaveResume(s, h);
        EXPECT_EQ(TotalsOf(resume), c.expect);
        // only ordinary url seeds are kept in the resume data's web seed list
        const lt::entry* urls = resume.find_key("url-list");
        const std::size_t n_urls = urls ? urls->list().size() : 0;
        EXPECT_EQ(n_urls, c.type == 0 ? 1u : 0u);

        // the totals come back with the resume data
        EngineSession s2;
        lt::torrent_handle h2 = s2.Add(FromResume(resume));
        ASSERT_TRUE(s2.WaitUntil([&] { return h2.status().is_seeding; }));
        EXPECT_EQ(TotalsOf(h2.status()), c.expect);
        EXPECT_EQ(h2.status().web_total_payload_download, 0);
    }
}

TEST_F(WebSeedTest, ResumeDataWithoutTheKeysStartsAtZero) {
    lt::add_torrent_params atp = Params("dl");
    atp.total_downloaded = 5;
    std::vector<char> buf = lt::write_resume_data_buf(atp);
    lt::error_code ec;
    lt::bdecode_node n = lt::bdecode(buf, ec);
    ASSERT_FALSE(ec);
    // drop the four keys, as a resume file of another writer would lack them
    lt::entry e;
    e = n;
    for (const char* k : {"total_web_downloaded", "total_web_downloaded_external",
                          "total_web_downloaded_vip", "total_web_downloaded_svip"}) {
        ASSERT_NE(e.find_key(k), nullptr) << k;
        e.dict().erase(k);
    }
    buf.clear();
    lt::bencode(std::back_inserter(buf), e);
    lt::add_torrent_params back = lt::read_resume_data(buf, ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(back.total_downloaded, 5);
    EXPECT_EQ(back.total_web_downloaded + back.total_web_downloaded_external +
                  back.total_web_downloaded_vip + back.total_web_downloaded_svip,
              0);
}

int WebConnections(const lt::torrent_handle& h) {
    std::vector<lt::peer_info> peers;
    h.get_peer_info(peers);
    int n = 0;
    for (const auto& p : peers) {
        if (p.connection_type == lt::peer_info::web_seed)
            ++n;
    }
    return n;
}

TEST_F(WebSeedTest, EqualEntriesAreSameUrlAndSameKind) {
    // slow enough that every entry's connection is seen while the download runs
    TQ::testing::NginxServer web(dir_ / "data", 2 * 1024);
    const struct {
        const char* name;
        std::vector<std::pair<int, bool>> adds;  // type, allow_duplicate
        int connections;
    } cases[] = {
        {"same kind twice", {{3, false}, {3, false}}, 1},
        {"same kind twice, duplicates allowed", {{3, false}, {3, true}}, 2},
        {"vip and svip", {{3, false}, {4, false}}, 2},
        {"unknown kind never connects", {{7, false}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineSession s;
        lt::torrent_handle h = s.Add(Params(std::string("dup-") + c.name));
        for (const auto& a : c.adds)
            h.add_url_seed(web.Url("file.bin"), a.first, a.second);
        s.WaitUntil([&] { return WebConnections(h) == c.connections; }, std::chrono::seconds(10));
        // and no further connection comes up a while later
        s.Run(std::chrono::seconds(2));
        EXPECT_FALSE(h.status().is_finished);
        EXPECT_EQ(WebConnections(h), c.connections);
    }
}

// A web seed added to a torrent whose files are checked connects at once, not on the torrent's
// next second tick: with ticks a minute apart, it serves the whole torrent before the first.
TEST_F(WebSeedTest, AddedToARunningTorrentConnectsBeforeItsNextTick) {
    TQ::testing::NginxServer web(dir_ / "data");
    for (const int type : {0, 3}) {
        SCOPED_TRACE(type);
        EngineSession s(
            [](lt::settings_pack& p) { p.set_int(lt::settings_pack::tick_interval, 60000); });
        // started at once: the queue would only start it on a tick
        auto params = Params("running" + std::to_string(type));
        params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
        lt::torrent_handle h = s.Add(std::move(params));
        // a web seed there when the files are checked connects then
        ASSERT_TRUE(s.WaitForAlert(
            [](const lt::alert* a) { return lt::alert_cast<lt::torrent_checked_alert>(a); }));
        h.add_url_seed(web.Url("file.bin"), type, false);
        EXPECT_TRUE(s.WaitUntil([&] { return h.status().is_seeding; }, std::chrono::seconds(20)));
    }
}

}  // namespace
}  // namespace TQ::engine_ext
