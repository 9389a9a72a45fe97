/*
 * Pins the exact text BuildAnnounceUrl makes of an AnnounceQuery: parameter order, the separator
 * after the base URL, number formats and the length cap. The tests start from the same filled-in
 * query and change at most the fields they are about, so expected values such as key=0000AB12
 * recur.
 */
#include "announce_query.h"

#include <gtest/gtest.h>

#include <string>

namespace TQ::engine_ext {
namespace {

AnnounceQuery Query() {
    AnnounceQuery q;
    q.url = "http://127.0.0.1:8080/announce";
    // Already percent-escaped, as is peer_id: both must come out unchanged, since a second
    // escaping would turn %01 into %2501.
    q.info_hash = "%01%02abc";
    q.peer_id = "-LT2080-%AA";
    q.port = 6881;
    q.uploaded = 10;
    q.downloaded = 5000000000;  // beyond 32 bits
    q.left = 7;
    q.corrupt = 1;
    // Comes out as eight upper-case hex digits, padded with zeros: 0000AB12.
    q.key = 0xab12;
    q.num_want = 200;
    q.download_rate = 51200;
    q.upload_rate = 1024;
    q.soft_version = "1.1.1.117";
    q.vip = 2;
    q.uid = 12345;
    return q;
}

TEST(AnnounceQuery, ParametersInOrder) {
    EXPECT_EQ(BuildAnnounceUrl(Query()),
              "http://127.0.0.1:8080/announce?info_hash=%01%02abc&peer_id=-LT2080-%AA&port=6881"
              "&uploaded=10&downloaded=5000000000&left=7&corrupt=1&key=0000AB12"
              "&numwant=200&compact=1&no_peer_id=1&downloadRate=51200&uploadRate=1024"
              "&softVersion=1.1.1.117&vip=2&uid=12345");
}

// A URL that already holds a '?' gets '&', even when the '?' is its last character, hence "?&".
TEST(AnnounceQuery, SeparatorAfterTheUrl) {
    const struct {
        const char* url;
        const char* expect_prefix;
    } cases[] = {
        {"http://t/announce", "http://t/announce?info_hash="},
        {"http://t/announce?passkey=1", "http://t/announce?passkey=1&info_hash="},
        {"http://t/announce?", "http://t/announce?&info_hash="},
    };
    for (const auto& c : cases) {
        AnnounceQuery q = Query();
        q.url = c.url;
        EXPECT_EQ(BuildAnnounceUrl(q).rfind(c.expect_prefix, 0), 0u) << c.url;
    }
}

TEST(AnnounceQuery, EventAndDefaults) {
    AnnounceQuery q = Query();
    q.event = "stopped";
    q.num_want = 0;
    q.download_rate = 0;
    q.upload_rate = 0;
    q.soft_version.clear();
    q.vip = 0;
    q.uid = 0;
    const std::string url = BuildAnnounceUrl(q);
    // An event goes between key and numwant, and a num_want of 0 is still sent.
    EXPECT_NE(url.find("&key=0000AB12&event=stopped&numwant=0&compact=1"), std::string::npos)
        << url;
    const std::string tail = "&downloadRate=0&uploadRate=0&softVersion=&vip=0&uid=0";
    EXPECT_EQ(url.substr(url.size() - tail.size()), tail) << url;
}

TEST(AnnounceQuery, NoEncryptionParameter) {
    EXPECT_EQ(BuildAnnounceUrl(Query()).find("supportcrypto"), std::string::npos);
}

TEST(AnnounceQuery, SoftVersionIsNotEscaped) {
    AnnounceQuery q = Query();
    // The space and '&' go out raw, so a tracker would read x as a separate parameter.
    q.soft_version = "1.0 beta&x";
    EXPECT_NE(BuildAnnounceUrl(q).find("&softVersion=1.0 beta&x&vip="), std::string::npos);
}

TEST(AnnounceQuery, FormattedPartIsCappedAt1023Characters) {
    AnnounceQuery q = Query();
    q.soft_version = std::string(2000, 'v');
    const std::string url = BuildAnnounceUrl(q);
    // The cap counts from "&peer_id=" on; the base URL and info_hash come on top of it.
    const std::string prefix = q.url + "?info_hash=" + q.info_hash;
    ASSERT_EQ(url.rfind(prefix, 0), 0u);
    EXPECT_EQ(url.size() - prefix.size(), 1023u);
    // The 2000 v's use up the cap, so the parameters after softVersion are lost.
    EXPECT_EQ(url.find("&vip="), std::string::npos);
}

}  // namespace
}  // namespace TQ::engine_ext
