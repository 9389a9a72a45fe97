/*
 * Checks the common parameter string that KVFrameWorkStat builds from machine facts, environment
 * variables and a per-user registry store. Each fixture test gets its own configuration folder and
 * product key, fills the store first where it needs known values, then creates the stat object
 * with fake facts and compares what it returns with what it left in the store. Plain tests at the
 * end cover the key ordering and the 20-character time text on their own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "FakeMachineFacts.h"
#include "KVBase64.h"
#include "KVBlowFish.h"
#include "KVCommonParams.h"
#include "KVFileTime.h"
#include "KVFrameWorkStat.h"
#include "KVProductSettings.h"
#include "KVRegFile.h"
#include "TempDir.h"
#include "common/ScopedEnv.h"

namespace TQ {
namespace {

// 2021-03-04 05:06:07.1234567 UTC
constexpr char kKnownTime[] = "00308717320360357895";
// The text form is the high and low 32-bit halves, ten decimal digits each: 30871732 * 2^32 +
// 360357895 = 132593079671234567, in units of 100 ns since 1601.
constexpr std::uint64_t kKnownFileTime = 132593079671234567ull;

// Returns the keys in the order they appear, duplicates included. An empty string or a trailing
// '&' yields an empty key, and a pair without '=' counts whole as a key.
std::vector<std::string> Keys(const std::string& params) {
    std::vector<std::string> keys;
    std::string::size_type start = 0;
    while (start <= params.size()) {
        auto amp = params.find('&', start);
        std::string pair = params.substr(start, amp == std::string::npos ? amp : amp - start);
        keys.push_back(pair.substr(0, pair.find('=')));
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    return keys;
}

// Builds the stored form that ReadSubChannel must undo: Blowfish first, then Base64. The buffer
// takes its size from GetOutputLength because the cipher works on whole 8-byte blocks, so "sub42"
// needs more room than its 5 characters.
std::string EncryptSubChannel(const std::string& text) {
    KVBlowFish fish;
    EXPECT_TRUE(fish.Initialize(ProductSettings::SubChannelKey()));
    std::string cipher(KVBlowFish::GetOutputLength(text.size()), '\0');
    fish.Encode(reinterpret_cast<const unsigned char*>(text.data()),
                reinterpret_cast<unsigned char*>(cipher.data()), text.size());
    return KVBase64::Encrypt(cipher);
}

class CommonParamsTest : public ::testing::Test {
protected:
    // The fixture's members are constructed before SetUp, so tzset sees the TZ value set below.
    // The call in TearDown makes the C library read TZ again after a test that changed the zone in
    // its body.
    void SetUp() override { ::tzset(); }
    void TearDown() override { ::tzset(); }

    // Creates the product key if needed. Call it before the stat object is asked for anything, so
    // that the value is there on the first read.
    void Store(const std::string& name, const std::string& value) {
        KVRegFile reg;
        ASSERT_TRUE(reg.OpenKey(KVRegRoot::kCurrentUser, "Software\\" + product_,
                                KVRegAccess::kReadWrite, true));
        ASSERT_TRUE(reg.SetValue(name, value));
    }
    // A missing key and a missing value both come back as an empty string, so callers test for
    // emptiness rather than for an error.
    std::string Stored(const std::string& name) {
        KVRegFile reg;
        std::string value;
        if (reg.OpenKey(KVRegRoot::kCurrentUser, "Software\\" + product_, KVRegAccess::kRead,
                        false)) {
            reg.GetValue(name, value);
        }
        return value;
    }

    // Declaration order matters: the configuration variable and the product name are both derived
    // from this folder's path, so it must be constructed first and destroyed last.
    testing::TempDir home_{"params"};
    testing::ScopedEnv config_{"XDG_CONFIG_HOME", home_.path()};
    testing::ScopedEnv tz_{"TZ", "UTC0"};
    testing::ScopedEnv channel_{"RERERIDAZE_CHANNEL", "7"};
    // One key per store folder: the per-user store is that folder on Linux but the user's one
    // registry on Windows.
    static std::string ProductFor(const testing::TempDir& home) {
        // Takes what follows the last '.' of the folder path as the suffix that sets one test's
        // key apart from another's.
        return "ProductP-" + home.path().substr(home.path().rfind('.') + 1);
    }
    std::string product_ = ProductFor(home_);
};

TEST_F(CommonParamsTest, FullStringFromKnownSources) {
    Store("UUID", "777");
    Store("Time", kKnownTime);
    Store("SubChannel", EncryptSubChannel("sub42"));
    KVFrameWorkStat stat(product_, testing::MakeFacts());
    EXPECT_EQ(stat.GetCommonParams(),
              "channel=7&client_type=1&diskid=disk-0001&env=0&mac=0A-1B-2C-3D-4E-5F&osbit=64&"
              "osversion=1537&request_type=1&soft=1.1.1.117&softinstalltime=20210304050607&"
              "subchannel=sub42&systeminstalltime=20200102030405&uuid=777");
}

TEST_F(CommonParamsTest, FreshStoreGetsTimeAndIdentifierInTheStandardKeyOrder) {
    KVFrameWorkStat stat(product_, testing::MakeFacts({.net_bar = true}));
    std::string params = stat.GetCommonParams();
    EXPECT_EQ(Keys(params),
              (std::vector<std::string>{"channel", "client_type", "diskid", "env", "mac", "osbit",
                                        "osversion", "request_type", "soft", "softinstalltime",
                                        "subchannel", "systeminstalltime", "uuid"}));
    EXPECT_EQ(params.rfind("channel=7&", 0), 0u);
    EXPECT_NE(params.find("&env=1&"), std::string::npos);
    EXPECT_NE(params.find("&subchannel=&"), std::string::npos);
    std::string uuid = Stored("UUID");
    ASSERT_FALSE(uuid.empty());
    // 6 is the length of "&uuid=", so this compares the tail of the string and proves that the
    // stored identifier is the one sent, and sent last.
    EXPECT_EQ(params.substr(params.size() - uuid.size() - 6), "&uuid=" + uuid);
    EXPECT_EQ(Stored("Time").size(), 20u);
    // A string of zeros here would mean the install time was read before the fresh one was stored.
    EXPECT_EQ(params.find("softinstalltime=00000000000000"), std::string::npos);
}

TEST_F(CommonParamsTest, IdentifierIsInstallTimesTimesThousandPlusSmallRandom) {
    Store("Time", kKnownTime);
    KVFrameWorkStat stat(product_, testing::MakeFacts());
    std::uint64_t id = std::stoull(stat.GetOrCreateUuid());
    // The identifier is (system install time + local install time) * 1000 + 1 + r with r from 0 to
    // 32. Here the sum is 40410406081012, so it lies between 40410406081012001 and
    // 40410406081012033. Subtracting 1 first lets the division and remainder split it cleanly.
    EXPECT_EQ((id - 1) / 1000, 20200102030405ull + 20210304050607ull);
    EXPECT_LE((id - 1) % 1000, 32u);
    EXPECT_EQ(Stored("UUID"), std::to_string(id));
    EXPECT_EQ(Stored("Time"), kKnownTime);  // a valid time is kept
    EXPECT_EQ(stat.GetOrCreateUuid(), std::to_string(id));
}

TEST_F(CommonParamsTest, StoredIdentifierIsReturnedUnchanged) {
    // The leading zeros show that the stored text is passed through and not parsed as a number.
    // With an identifier present, even an invalid time is left alone.
    Store("UUID", "0042");
    Store("Time", "bad");
    KVFrameWorkStat stat(product_, testing::MakeFacts());
    EXPECT_EQ(stat.GetOrCreateUuid(), "0042");
    EXPECT_EQ(Stored("Time"), "bad");
}

TEST_F(CommonParamsTest, MalformedTimeReadsAsZerosAndIsReplaced) {
    const char* bad[] = {
        "1234567890123456789",    // 19 characters
        "003087173203603578951",  // 21 characters
        "0030871732036035789x",   // not a number
        "99999999990360357895",   // high half above 32 bits
        "",
    };
    for (const char* time : bad) {
        testing::TempDir home("params");
        testing::ScopedEnv config("XDG_CONFIG_HOME", home.path());
        // Points Store and Stored at this round's own key, so that no identifier or repaired time
        // from the round before is found.
        product_ = ProductFor(home);
        Store("Time", time);
        KVFrameWorkStat stat(product_, testing::MakeFacts());
        // Reading alone reports zeros and repairs nothing; it is GetOrCreateUuid below that writes
        // a valid time, and the identifier must then be built from that new time.
        EXPECT_EQ(stat.ReadInstallTime(), KVCommonParams::kNoInstallTime) << time;
        std::uint64_t before = FileTime::Now();
        std::string id = stat.GetOrCreateUuid();
        std::uint64_t written = 0;
        ASSERT_TRUE(FileTime::FromText20(Stored("Time"), written)) << time;
        EXPECT_GE(written, before);
        // File times count 100 ns steps, 10000000 to the second, so this allows 600 seconds
        // between the two clock readings.
        EXPECT_LT(written - before, 600ull * 10000000);
        std::string local = stat.ReadInstallTime();
        EXPECT_NE(local, KVCommonParams::kNoInstallTime);
        EXPECT_EQ((std::stoull(id) - 1) / 1000, 20200102030405ull + std::stoull(local)) << time;
    }
}

TEST_F(CommonParamsTest, InstallTimeHalvesAreReadWithLeadingZerosAndShownInLocalTime) {
    Store("Time", kKnownTime);
    KVFrameWorkStat stat(product_, testing::MakeFacts());
    EXPECT_EQ(stat.ReadInstallTime(), "20210304050607");
    // POSIX zone offsets count westward, so XYZ-3 is three hours ahead of UTC and 05:06:07 becomes
    // 08:06:07. The explicit tzset makes the C library take up the new zone.
    testing::ScopedEnv tz("TZ", "XYZ-3");
    ::tzset();
    EXPECT_EQ(stat.ReadInstallTime(), "20210304080607");
}

TEST_F(CommonParamsTest, MissingKeyGivesDefaults) {
    KVFrameWorkStat stat(product_, testing::MakeFacts());
    EXPECT_EQ(stat.ReadInstallTime(), KVCommonParams::kNoInstallTime);
    EXPECT_EQ(stat.ReadSubChannel(), "");
}

TEST_F(CommonParamsTest, UnusableStoreStillGivesAnIdentifierForThisProcess) {
    // The slash makes the product name unusable as a key, so nothing can be stored. The identifier
    // must then be held by the object, or the parameter string would carry a different one from
    // that returned first.
    KVFrameWorkStat stat("bad/key", testing::MakeFacts());
    std::string id = stat.GetOrCreateUuid();
    ASSERT_FALSE(id.empty());
    // Holds whatever the install time reads as: even with zeros for it, the identifier is the
    // system time * 1000 plus at least 1.
    EXPECT_GT(std::stoull(id), 20200102030405ull * 1000);
    EXPECT_NE(stat.GetCommonParams().find("&uuid=" + id), std::string::npos);
}

TEST_F(CommonParamsTest, SubChannelDecoding) {
    const std::pair<std::string, std::string> cases[] = {
        {EncryptSubChannel("sub42"), "sub42"},
        {EncryptSubChannel("12345678"), "12345678"},  // fills its block: no NUL of its own
        {EncryptSubChannel(std::string("a\0b", 3)), "a"},
        {"", ""},
        {"not base64!", ""},
        {KVBase64::Encrypt("short"), ""},  // less than one block decrypts to nothing
    };
    // Decoded text ends at the first NUL or, if there is none, at the end of the decrypted data.
    // Undecodable input gives an empty string rather than an error.
    for (const auto& [stored, expected] : cases) {
        Store("SubChannel", stored);
        KVFrameWorkStat stat(product_, testing::MakeFacts());
        EXPECT_EQ(stat.ReadSubChannel(), expected) << stored;
    }
}

TEST_F(CommonParamsTest, DiskIdIsTrimmedAndFallsBackToTheStore) {
    struct Case {
        std::string detected;
        std::string stored;
        std::string expected;
    };
    const Case cases[] = {
        {" \tdisk-7\r\n", "REG", "disk-7"},
        {" \r\n\t", "REG", "REG"},
        {"", "REG", "REG"},
        {"", "", ""},
    };
    // Whitespace is trimmed before the emptiness check, so a detected value of blanks alone falls
    // back to the stored one. With both empty, the key is still sent with no value.
    for (const auto& c : cases) {
        Store("Disk", c.stored);
        KVFrameWorkStat stat(product_, testing::MakeFacts({.disk_id = c.detected}));
        EXPECT_NE(stat.GetCommonParams().find("&diskid=" + c.expected + "&"), std::string::npos)
            << c.detected;
    }
}

TEST_F(CommonParamsTest, ExtensionParameters) {
    std::atomic<int> builds{0};
    KVFrameWorkStat stat(product_, testing::MakeFacts({}, &builds));
    const std::string base = stat.GetCommonParams();
    ASSERT_EQ(builds, 1);

    // The counter staying at 1 shows that the built string is cached and that a refused key does
    // not discard it. An accepted one does, and the next GetCommonParams builds again.
    stat.AddExtParam("uuid", "1");  // a common key: refused, nothing rebuilt
    EXPECT_EQ(stat.GetCommonParams(), base);
    EXPECT_EQ(builds, 1);

    stat.AddExtParam("version", "2");
    std::string with_version = stat.GetCommonParams();
    EXPECT_EQ(builds, 2);
    // "version" sorts after "uuid", so the new pair lands at the very end and the rest of the
    // string is unchanged.
    EXPECT_EQ(with_version, base + "&version=2");

    stat.AddExtParam("version", "3");
    EXPECT_EQ(stat.GetCommonParams(), base + "&version=3");

    stat.AddExtParam("client_type", "9");  // a standard extension may be replaced
    EXPECT_NE(stat.GetCommonParams().find("&client_type=9&"), std::string::npos);
    EXPECT_EQ(stat.GetCommonParams().find("client_type=1"), std::string::npos);
}

TEST_F(CommonParamsTest, KeysSortByUtf16CodeUnits) {
    KVFrameWorkStat stat(product_, testing::MakeFacts());
    stat.AddExtParam("\xEF\xBC\x81", "bmp");         // U+FF01
    stat.AddExtParam("\xF0\x9F\x98\x80", "astral");  // U+1F600, a surrogate pair in UTF-16
    stat.AddExtParam("uuid2", "x");
    std::vector<std::string> keys = Keys(stat.GetCommonParams());
    // Guards the end() - 3 below, which would be undefined on a shorter list.
    ASSERT_GE(keys.size(), 3u);
    // U+1F600 starts with the surrogate 0xD83D, which is below 0xFF01, so it comes first.
    // Comparing UTF-8 bytes would give the reverse, as 0xF0 is above 0xEF.
    EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
              (std::vector<std::string>{"uuid2", "\xF0\x9F\x98\x80", "\xEF\xBC\x81"}));
}

TEST(KVUtf16Less, OrdersLikeUtf16) {
    struct Case {
        std::string a;
        std::string b;
        bool less;
    };
    const Case cases[] = {
        {"a", "ab", true},
        {"ab", "a", false},
        {"a", "a", false},
        {"Z", "a", true},
        {"\xF0\x90\x80\x80", "\xEF\xBF\xBF", true},  // U+10000 < U+FFFF in UTF-16
        {"\xED\x9F\xBF", "\xF0\x90\x80\x80", true},  // U+D7FF < U+10000
        {"\xF0\x90\x80\x80", "\xF0\x90\x80\x81", true},
    };
    // U+10000 is the pair D800 DC00: above D7FF, below FFFF. The last case shares its lead
    // surrogate and is decided by the second unit, DC00 against DC01.
    KVUtf16Less less;
    for (const auto& c : cases)
        EXPECT_EQ(less(c.a, c.b), c.less) << c.a << " vs " << c.b;
}

TEST(KVFileTime, TextFormRoundTripsAndRejectsBadForms) {
    EXPECT_EQ(FileTime::ToText20(kKnownFileTime), kKnownTime);
    std::uint64_t ft = 0;
    ASSERT_TRUE(FileTime::FromText20(kKnownTime, ft));
    EXPECT_EQ(ft, kKnownFileTime);
    EXPECT_EQ(FileTime::ToText20(0xFFFFFFFFFFFFFFFFull), "42949672954294967295");
    ASSERT_TRUE(FileTime::FromText20("42949672954294967295", ft));
    EXPECT_EQ(ft, 0xFFFFFFFFFFFFFFFFull);
    // The first two put 4294967296, one more than 32 bits hold, in the high and then the low half.
    // The others have the right length of 20 but start with a sign or a space, which common number
    // parsers would accept.
    for (const char* bad : {"42949672964294967295", "42949672954294967296", "-0000000010000000001",
                            " 0000000010000000001"}) {
        EXPECT_FALSE(FileTime::FromText20(bad, ft)) << bad;
    }
    std::string text;
    // This value has the top bit set, beyond the range of a signed 64-bit count, and must be
    // refused rather than turned into a date.
    EXPECT_FALSE(FileTime::ToLocalText(0x8000000000000000ull, text));
}

}  // namespace
}  // namespace TQ
