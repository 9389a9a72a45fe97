// Parse and write rules of the control messages, checked on hand-built wire bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kvdlservice.pb.h"

namespace pb = ORBIVEX_NAMESPACE;

namespace {

// Encodes a base-128 varint, lowest seven bits first, with the high bit set while more bytes
// follow. 300 leaves 0x2c in its low seven bits, so it becomes 0xac, then the remaining 2 becomes
// 0x02. A value below 128, zero included, skips the loop and takes one byte.
std::string Varint(std::uint64_t v) {
    std::string out;
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
    return out;
}
// The key is the field number shifted left by three, with wire type 0 in the low bits. Field 1
// gives 0x08; field 99 gives 792, which needs two bytes itself, so the key goes through Varint as
// well.
std::string VarintField(int no, std::uint64_t v) {
    return Varint(no << 3 | 0) + Varint(v);
}
// Wire type 2 carries a byte count and then the bytes. Strings, nested messages and packed lists
// share this form, so the tests build a nested message by passing one call's result to another.
std::string BytesField(int no, const std::string& s) {
    return Varint(no << 3 | 2) + Varint(s.size()) + s;
}

// A nested message is qualified by its outer message as well as by the package. Type names do not
// travel on the wire, so the byte-level tests below would not notice a renamed package.
TEST(ProtoMessages, TypeNamesCarryThePackage) {
    EXPECT_EQ(pb::KVCommand().GetTypeName(), "ORBIVEX_NAMESPACE.KVCommand");
    EXPECT_EQ(pb::KVCommand::ConnectParam().GetTypeName(),
              "ORBIVEX_NAMESPACE.KVCommand.ConnectParam");
    EXPECT_EQ(pb::KVTaskCommandResult().GetTypeName(), "ORBIVEX_NAMESPACE.KVTaskCommandResult");
    EXPECT_EQ(pb::KVSeeds().GetTypeName(), "ORBIVEX_NAMESPACE.KVSeeds");
}

// ParseFromString fails when a required field is missing at any depth, so an incomplete connect or
// task rejects the whole command. A type outside the enum counts as missing too. The truncated
// case is key 0x08 followed by 0x80, which promises another byte that never comes.
TEST(ProtoMessages, RequiredFieldsDecideTheFullParse) {
    const std::string connect_ok = BytesField(1, "id") + BytesField(2, "sig");
    struct Case {
        const char* what;
        std::string bytes;
        bool parses;
    } cases[] = {
        {"type present", VarintField(1, 2), true},
        {"type 0 is a listed value", VarintField(1, 0), true},
        {"type absent", BytesField(4, "token"), false},
        {"type 9 is not listed", VarintField(1, 9), false},
        {"connect complete", VarintField(1, 2) + BytesField(2, connect_ok), true},
        {"connect without signature", VarintField(1, 2) + BytesField(2, BytesField(1, "id")),
         false},
        {"connect without client_id", VarintField(1, 2) + BytesField(2, BytesField(2, "s")), false},
        {"task without save_path", VarintField(1, 5) + BytesField(3, BytesField(1, "a.torrent")),
         false},
        {"truncated varint", std::string("\x08\x80", 2), false},
    };
    for (const Case& c : cases) {
        pb::KVCommand cmd;
        EXPECT_EQ(cmd.ParseFromString(c.bytes), c.parses) << c.what;
    }
}

// The enum is closed: 9 is not stored in type but set aside as an unknown field and written back
// unchanged. The partial parse is needed because type is required and would otherwise make the
// call fail.
TEST(ProtoMessages, UnlistedEnumValueIsKeptAsUnknownField) {
    const std::string bytes = VarintField(1, 9);
    pb::KVCommand cmd;
    ASSERT_TRUE(cmd.ParsePartialFromString(bytes));
    EXPECT_FALSE(cmd.has_type());
    EXPECT_EQ(cmd.SerializePartialAsString(), bytes);
}

// Unlike type, url_kind is optional, so an unlisted value does not fail the parse. The byte
// comparison holds because field 7 is already last in the input, and unknown fields are written
// after the known ones.
TEST(ProtoMessages, UrlKindOutOfRangeReadsAsDefault) {
    const std::string bytes = VarintField(1, 7) + BytesField(2, "tok") + BytesField(3, "key") +
                              BytesField(6, "http://127.0.0.1/a") + VarintField(7, 5);
    pb::KVTaskCommand cmd;
    ASSERT_TRUE(cmd.ParseFromString(bytes));
    EXPECT_EQ(cmd.type(), pb::ADD_WEB_SEEDS);
    EXPECT_FALSE(cmd.has_url_kind());
    EXPECT_EQ(cmd.url_kind(), pb::URL_SEED);
    // The raw value travels on as an unknown field.
    EXPECT_EQ(cmd.SerializeAsString(), bytes);

    // Counterpart with a listed value: 3 is stored, and presence is reported.
    pb::KVTaskCommand vip;
    ASSERT_TRUE(vip.ParseFromString(VarintField(1, 7) + BytesField(2, "t") + BytesField(3, "k") +
                                    VarintField(7, 3)));
    EXPECT_TRUE(vip.has_url_kind());
    EXPECT_EQ(vip.url_kind(), pb::VIP_SEED);
}

TEST(ProtoMessages, PackedFileSizesParseAndAreWrittenUnpacked) {
    // The three sizes below add up to this total: 1 + 4294967296 + 1705032703 = 6000000000. The
    // middle one is 2^32, which would read as 0 if it were cut to 32 bits.
    const std::string head = VarintField(1, 3) + VarintField(2, 6000000000ull);
    const std::string unpacked =
        VarintField(4, 1) + VarintField(4, 4294967296ull) + VarintField(4, 1705032703ull);
    // Packed form: one key and one length for the whole list, instead of a key before each number.
    const std::string packed =
        BytesField(4, Varint(1) + Varint(4294967296ull) + Varint(1705032703ull));

    pb::KVTorrentInfo a, b;
    ASSERT_TRUE(a.ParseFromString(head + unpacked));
    ASSERT_TRUE(b.ParseFromString(head + packed));
    ASSERT_EQ(b.file_sizes_size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(a.file_sizes(i), b.file_sizes(i)) << i;
    EXPECT_EQ(b.file_sizes(1), 4294967296ull);
    // The input form is not remembered: a list that arrived packed goes out with one key per
    // element.
    EXPECT_EQ(b.SerializeAsString(), head + unpacked);
}

// A getter returns the declared default while the has_ call still says false, so a reader can tell
// an absent field from one sent with the default value. save_path alone is enough for a task param
// to pass the full parse.
TEST(ProtoMessages, DefaultsAndPresence) {
    pb::KVTaskParam param;
    ASSERT_TRUE(param.ParseFromString(BytesField(2, "/tmp/save")));
    EXPECT_TRUE(param.split_large_file());
    EXPECT_FALSE(param.seed());
    EXPECT_TRUE(param.start());
    EXPECT_EQ(param.client_value(), 0);
    EXPECT_FALSE(param.has_split_large_file());
    EXPECT_FALSE(param.has_start());

    pb::KVCommand::SessionSetting setting;
    EXPECT_EQ(setting.max_active_seeds(), 5);
    EXPECT_FALSE(setting.has_max_active_seeds());
    EXPECT_EQ(setting.upload_rate_limit(), 0);
    // Defaults stay off the wire: the maximum of 5 is filled in by whoever reads the message.
    EXPECT_EQ(setting.SerializeAsString(), "");

    pb::KVCommandResult result;
    // The default code is FAILED, so a result nobody filled in does not read as success.
    EXPECT_EQ(result.code(), pb::FAILED);
    EXPECT_FALSE(result.has_code());
    pb::KVTaskCommandResult task_result;
    EXPECT_EQ(task_result.code(), pb::FAILED);
    pb::KVTaskCommand task_cmd;
    EXPECT_EQ(task_cmd.type(), pb::RESUME);
    EXPECT_EQ(pb::KVCommand().type(), pb::NONE);

    // An empty result is written (the writer does not check), but a full parse rejects it.
    EXPECT_EQ(result.SerializePartialAsString(), "");
    EXPECT_FALSE(pb::KVCommandResult().ParseFromString(""));
}

// The limit is held in 64 bits: 4294967296 + 100 comes back whole, and a cast to 32 bits leaves
// 100.
TEST(ProtoMessages, SessionSettingKeeps64BitValues) {
    pb::KVCommand::SessionSetting setting;
    ASSERT_TRUE(setting.ParseFromString(VarintField(1, 4294967296ull + 100)));
    EXPECT_EQ(setting.upload_rate_limit(), 4294967396ll);
    EXPECT_EQ(static_cast<std::uint32_t>(setting.upload_rate_limit()), 100u);
}

TEST(ProtoMessages, UnknownFieldsRoundTripAfterKnownOnes) {
    // Field 99 of the result and field 42 inside its nested task param.
    const std::string nested_unknown = BytesField(42, "future");
    const std::string task = BytesField(2, "/save") + nested_unknown;
    const std::string unknown = VarintField(99, 12345);
    pb::KVCommandResult result;
    // The unknown field goes in first and comes out last, so the output differs in order from the
    // input. The nested unknown field stays inside the task's own bytes.
    ASSERT_TRUE(result.ParseFromString(unknown + VarintField(1, 0) + BytesField(4, task)));
    EXPECT_EQ(result.code(), pb::OK);
    EXPECT_EQ(result.task().save_path(), "/save");
    EXPECT_EQ(result.SerializeAsString(), VarintField(1, 0) + BytesField(4, task) + unknown);

    // Merging appends the source's unknown fields.
    pb::KVCommandResult merged;
    merged.set_session("s");
    // The source has no session, so the "s" set beforehand survives, while code and task are taken
    // over.
    merged.MergeFrom(result);
    EXPECT_EQ(merged.SerializeAsString(),
              VarintField(1, 0) + BytesField(2, "s") + BytesField(4, task) + unknown);
}

// The setters run in a scrambled order, yet the output follows the field numbers 2, 6, 7, 7, 13.
// Within field 7 the two entries keep the order in which they were added.
TEST(ProtoMessages, FieldsAreWrittenInNumberOrderAndRepeatedUnpacked) {
    pb::KVTaskParam param;
    param.add_svip_web_seeds("s");
    param.set_seed(true);
    param.set_save_path("/d");
    param.add_web_seeds("a");
    param.add_web_seeds("b");
    EXPECT_EQ(param.SerializeAsString(), BytesField(2, "/d") + VarintField(6, 1) +
                                             BytesField(7, "a") + BytesField(7, "b") +
                                             BytesField(13, "s"));
}

// The code is required and its enum is closed, so an unlisted number leaves it missing and the
// parse fails. The values sit at the edges of the listed groups: 4 passes and 5 fails, 3001 passes
// and 3000 fails.
TEST(ProtoMessages, ResultCodesOutsideTheListAreRejected) {
    for (int code : {0, 1, 4, 1000, 1003, 2000, 2002, 3001, 3004}) {
        pb::KVTaskCommandResult r;
        EXPECT_TRUE(r.ParseFromString(VarintField(1, code))) << code;
        EXPECT_EQ(r.code(), code);
    }
    for (int code : {5, 999, 1004, 1999, 2003, 3000, 3005}) {
        pb::KVTaskCommandResult r;
        EXPECT_FALSE(r.ParseFromString(VarintField(1, code))) << code;
    }
}

TEST(ProtoMessages, SeedListNeedsEachEntrysTask) {
    const std::string entry_ok = BytesField(1, BytesField(2, "/save")) + VarintField(2, 7);
    pb::KVSeeds seeds;
    ASSERT_TRUE(seeds.ParseFromString(BytesField(1, entry_ok) + BytesField(1, entry_ok)));
    EXPECT_EQ(seeds.seeds_size(), 2);
    EXPECT_EQ(seeds.seeds(1).aux_number(), 7u);
    // One entry without its task rejects the whole list, although the entry before it is complete.
    EXPECT_FALSE(seeds.ParseFromString(BytesField(1, entry_ok) + BytesField(1, VarintField(2, 7))));
}

}  // namespace
