// Which of a tracker's addresses the patched engine contacts, for a host name that resolves to
// several loopback addresses.
#include <dlfcn.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <libtorrent/address.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/settings_pack.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "RecordingTracker.h"
#include "TempDir.h"
#include "engine_ext/engine_session.h"

namespace lt = libtorrent;

namespace {

constexpr char kThreeAddressHost[] = "three-addresses.tracker.test";
const char* const kAddresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};

}  // namespace

// Stands in front of the C library's resolver in this test binary: kThreeAddressHost resolves to
// kAddresses, in that order, and nothing is asked of any name server for it. Every other name
// goes to the C library. (Results are chained from separate calls; the C library frees a chain
// node by node.)
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
    using Resolve = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto real = reinterpret_cast<Resolve>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node == nullptr || std::strcmp(node, kThreeAddressHost) != 0)
        return real(node, service, hints, res);
    addrinfo numeric = hints != nullptr ? *hints : addrinfo{};
    numeric.ai_flags = AI_NUMERICHOST;
    numeric.ai_family = AF_INET;
    addrinfo* head = nullptr;
    addrinfo** tail = &head;
    for (const char* address : kAddresses) {
        if (int r = real(address, service, &numeric, tail); r != 0) {
            if (head != nullptr)
                ::freeaddrinfo(head);
            return r;
        }
        while (*tail != nullptr)
            tail = &(*tail)->ai_next;
    }
    *res = head;
    return 0;
}

namespace TQ::engine_ext {
namespace {

// The tracker listens on the last address only; the others refuse connections. So the modes
// differ in their outcome: keeping only the first address never reaches the tracker, keeping them
// all reaches it after two refusals, and the IP filter applied before the cut leaves the tracker's
// address first.
TEST(TrackerAddresses, WithoutRandomChoiceOnlyTheFirstAddressIsKept) {
    const struct {
        const char* name;
        bool random_ip;
        const char* blocked_from;  // by the session's IP filter, which trackers obey
        const char* blocked_to;
        bool reached;                      // the announce reaches the tracker
        std::vector<std::string> removed;  // the patch's log of the addresses it cut
        std::vector<std::string> used;     // the addresses the response says it had
    } cases[] = {
        {"one address, cut from the end: the tracker is never asked",
         false,
         nullptr,
         nullptr,
         false,
         {"127.0.0.4", "127.0.0.3"},
         {}},
        {"random choice keeps all three: refused twice, then the tracker",
         true,
         nullptr,
         nullptr,
         true,
         {},
         {"127.0.0.2", "127.0.0.3", "127.0.0.4"}},
        {"the filter first, then one address: the tracker's is the one left",
         false,
         "127.0.0.2",
         "127.0.0.3",
         true,
         {},
         {"127.0.0.4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TQ::testing::TempDir dir("rrz-tracker-ip");
        TQ::testing::RecordingTracker tracker(kAddresses[2]);
        const std::string url = std::string("http://") + kThreeAddressHost + ":" +
                                std::to_string(tracker.port()) + "/announce";
        EngineSession s([&](lt::settings_pack& p) {
            p.set_bool(lt::settings_pack::tracker_random_ip, c.random_ip);
        });
        if (c.blocked_from != nullptr) {
            lt::ip_filter filter;
            filter.add_rule(lt::make_address(c.blocked_from), lt::make_address(c.blocked_to),
                            lt::ip_filter::blocked);
            s.ses().set_ip_filter(filter);
        }
        s.Add(TorrentParams(MakeDataTorrent(dir.path(), 64 * 1024, 5, {url}), dir / "dl"));
        // the first announce's outcome: a response, or the error of its only address
        std::string error;
        ASSERT_TRUE(s.WaitForAlert([&](const lt::alert* a) {
            if (const auto* e = lt::alert_cast<lt::tracker_error_alert>(a)) {
                error = e->error.message();
                return true;
            }
            return lt::alert_cast<lt::tracker_reply_alert>(a) != nullptr;
        }));
        EXPECT_EQ(tracker.Queries().size(), c.reached ? 1u : 0u) << error;
        EXPECT_EQ(error.empty(), c.reached) << error;

        const std::vector<std::string> removed = s.LogsWith("[wq5024] remove tracker ip: ");
        EXPECT_EQ(removed.size(), c.removed.size());
        for (std::size_t i = 0; i < std::min(removed.size(), c.removed.size()); ++i) {
            EXPECT_NE(removed[i].find("[wq5024] remove tracker ip: " + c.removed[i]),
                      std::string::npos)
                << removed[i];
        }
        EXPECT_EQ(s.CountLogs("*** TRACKER_FILTER"), c.blocked_from != nullptr ? 1u : 0u);
        if (!c.reached)
            continue;
        const std::vector<std::string> responses = s.LogsWith("[wq5024] TRACKER RESPONSE");
        ASSERT_EQ(responses.size(), 1u);
        const std::string& response = responses[0];
        EXPECT_NE(response.find("we connected to: 127.0.0.4\n"), std::string::npos) << response;
        const std::string resolved = response.substr(response.find("resolved to: "));
        for (const char* address : kAddresses) {
            const bool used = std::find(c.used.begin(), c.used.end(), address) != c.used.end();
            EXPECT_EQ(resolved.substr(0, resolved.find('\n')).find(address) != std::string::npos,
                      used)
                << address << " in " << response;
        }
    }
}

}  // namespace
}  // namespace TQ::engine_ext
