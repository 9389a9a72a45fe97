/*
 * Pins down the 5928-byte status record that clients decode, and the rule for when a status poll
 * should save resume data. For the record, FillTaskStatusRecord writes the engine's status and the
 * two rate limits, then FillTaskEventFields adds what the KVBTTask holds. The tests keep that
 * order because the second call adjusts error fields the first has written. Offsets are written
 * out by hand and compared both with the struct and with the filled bytes. The poll tests feed
 * PollSaveDue timed steps against one task, which carries the memory of earlier saves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "KVTaskStatusFill.h"
#include "TaskStatusRecord.h"

namespace TQ {
namespace {

// Holds the agreed offset and size next to those the compiler gives. The layout test compares the
// two, and the fill test uses the same table to find the reserved ranges.
struct FieldSpan {
    const char* name;
    std::size_t offset;
    std::size_t size;
    std::size_t actual_offset;
    std::size_t actual_size;
};

// Name, offsetof and sizeof all come from the one argument, so a row cannot mix two members. The
// two numbers stay literal, because deriving them from the struct would make the comparison
// meaningless.
#define FIELD(f, off, sz)                                                       \
    FieldSpan {                                                                 \
#f, off, sz, offsetof(TaskStatusRecord, f), sizeof(TaskStatusRecord::f) \
    }

// The wire layout clients decode; every field and reserved range, in order.
const std::vector<FieldSpan> kLayout = {
    FIELD(state, 0, 4),
    FIELD(has_error, 4, 1),
    FIELD(error_kind, 5, 1),
    FIELD(reserved_6, 6, 2),
    FIELD(error_code, 8, 4),
    FIELD(error_text, 12, 1024),
    FIELD(progress, 1036, 4),
    FIELD(next_announce, 1040, 4),
    FIELD(announce_interval, 1044, 4),
    FIELD(current_tracker, 1048, 512),
    FIELD(total_download, 1560, 8),
    FIELD(total_upload, 1568, 8),
    FIELD(total_payload_download, 1576, 8),
    FIELD(total_payload_upload, 1584, 8),
    FIELD(web_total_download, 1592, 8),
    FIELD(web_total_payload_download, 1600, 8),
    FIELD(total_failed_bytes, 1608, 8),
    FIELD(total_redundant_bytes, 1616, 8),
    FIELD(download_rate, 1624, 4),
    FIELD(upload_rate, 1628, 4),
    FIELD(download_payload_rate, 1632, 4),
    FIELD(upload_payload_rate, 1636, 4),
    FIELD(num_seeds, 1640, 4),
    FIELD(num_peers, 1644, 4),
    FIELD(num_complete, 1648, 4),
    FIELD(num_incomplete, 1652, 4),
    FIELD(list_seeds, 1656, 4),
    FIELD(list_peers, 1660, 4),
    FIELD(connect_candidates, 1664, 4),
    FIELD(num_pieces, 1668, 4),
    FIELD(total_done, 1672, 8),
    FIELD(total_wanted_done, 1680, 8),
    FIELD(total_wanted, 1688, 8),
    FIELD(distributed_copies, 1696, 4),
    FIELD(reserved_1700, 1700, 4),
    FIELD(num_uploads, 1704, 4),
    FIELD(num_connections, 1708, 4),
    FIELD(uploads_limit, 1712, 4),
    FIELD(connections_limit, 1716, 4),
    FIELD(up_bandwidth_queue, 1720, 4),
    FIELD(down_bandwidth_queue, 1724, 4),
    FIELD(all_time_upload, 1728, 8),
    FIELD(all_time_download, 1736, 8),
    FIELD(total_web_downloaded, 1744, 8),
    FIELD(active_time, 1752, 4),
    FIELD(finished_time, 1756, 4),
    FIELD(seeding_time, 1760, 4),
    FIELD(reserved_1764, 1764, 4),
    FIELD(added_time, 1768, 8),
    FIELD(completed_time, 1776, 8),
    FIELD(first_completed_time, 1784, 8),
    FIELD(last_seen_complete, 1792, 8),
    FIELD(seed_rank, 1800, 4),
    FIELD(last_scrape, 1804, 4),
    FIELD(has_incoming, 1808, 4),
    FIELD(seed_mode, 1812, 4),
    FIELD(seed_speed_policy, 1816, 4),
    FIELD(file_split, 1820, 1),
    FIELD(reserved_1821, 1821, 3),
    FIELD(download_limit, 1824, 4),
    FIELD(upload_limit, 1828, 4),
    FIELD(tracker_failed, 1832, 1),
    FIELD(reserved_1833, 1833, 3),
    FIELD(tracker_events, 1836, 4),
    FIELD(tracker_replied, 1840, 1),
    FIELD(tracker_error_text, 1841, 96),
    FIELD(tracker_reply_url, 1937, 256),
    FIELD(files_flushed, 2193, 1),
    FIELD(reserved_2194, 2194, 2),
    FIELD(max_tracker_peers, 2196, 4),
    FIELD(outgoing_bt_connections, 2200, 4),
    FIELD(tracker_error_url, 2204, 256),
    FIELD(reserved_2460, 2460, 4),
    FIELD(total_web_downloaded_external, 2464, 8),
    FIELD(total_web_downloaded_vip, 2472, 8),
    FIELD(total_web_downloaded_svip, 2480, 8),
    FIELD(web_download_payload_rate, 2488, 4),
    FIELD(external_download_payload_rate, 2492, 4),
    FIELD(vip_download_payload_rate, 2496, 4),
    FIELD(svip_download_payload_rate, 2500, 4),
    FIELD(reserved_2504, 2504, 3424),
};
#undef FIELD

TEST(TaskStatusRecordLayout, EveryFieldAtItsOffsetWithItsSizeAndNoGaps) {
    EXPECT_EQ(sizeof(TaskStatusRecord), 5928u);
    // End of the previous field, and so the offset where the next one must start.
    std::size_t next = 0;
    for (const FieldSpan& f : kLayout) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.actual_offset, f.offset);
        EXPECT_EQ(f.actual_size, f.size);
        // This catches padding the compiler adds, which the two checks above would accept if the
        // table had the same hole. For example tracker_error_url ends at 2204 + 256 = 2460, and
        // reserved_2460 fills the 4 bytes up to 2464, where a 64-bit field can be aligned.
        EXPECT_EQ(f.offset, next) << "gap or overlap before this field";
        next = f.offset + f.size;
    }
    // The last reserved range closes the record: 2504 + 3424 = 5928.
    EXPECT_EQ(next, 5928u);
}

// Reads a value of up to 8 bytes as a client would, lowest byte first, from an offset that need
// not be aligned. The bytes DD CC BB 0A give 0x0ABBCCDD. Copying the bits at the end instead of
// converting the number lets the same code serve signed integers and floats.
template <class T>
T ReadLE(const unsigned char* bytes, std::size_t offset) {
    std::uint64_t v = 0;
    // Each byte is widened to 64 bits before the shift, since shifting an int by 32 or more is
    // undefined.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= std::uint64_t(bytes[offset + i]) << (8 * i);
    T out;
    std::memcpy(&out, &v, sizeof out);  // little-endian host: the low bytes of v
    return out;
}

// Flags of one fill. Two fills with different patterns tell every pair of flags apart: a
// swapped pair differs in at least one of them.
struct Flags {
    // The first four go into the engine status through DistinctStatus, the last two into the task
    // through DistinctTask. ExpectedRecord takes the same set to know what must come out.
    bool has_incoming, seed_mode, file_split, files_flushed, tracker_failed, tracker_replied;
};
constexpr Flags kFlagPatterns[] = {
    {true, false, true, false, true, false},
    {false, true, true, false, false, true},
};

// A status in which every field the record takes has a value of its own; 64-bit fields carry
// bits above 32 so that a narrowed copy shows.
lt::torrent_status DistinctStatus(const Flags& f) {
    // Must equal kHigh in ExpectedRecord. A field set to kHigh + 5 that passed through 32 bits
    // would come out as 5.
    constexpr std::int64_t kHigh = std::int64_t{1} << 40;
    lt::torrent_status st;
    // Arrives on the wire as the enum's number, 7.
    st.state = lt::torrent_status::checking_resume_data;
    // Supplies has_error and error_text. The record's error_kind and error_code come from the task
    // instead.
    st.errc = boost::system::errc::make_error_code(boost::system::errc::no_space_on_device);
    // 0.375, like 2.625 below, is exact in binary, so the test can compare floats for equality.
    st.progress = 0.375f;
    // Becomes 3 on the wire: the time is cut to whole seconds, not rounded. The 1801500 ms below
    // become 1801 in the same way.
    st.next_announce = std::chrono::milliseconds(3999);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    st.announce_interval = std::chrono::milliseconds(1801500);
    st.last_scrape = 1045;
#pragma GCC diagnostic pop
    st.current_tracker = "http://127.0.0.1:7/announce?t";
    st.total_download = kHigh + 1;
    st.total_upload = kHigh + 2;
    st.total_payload_download = kHigh + 3;
    st.total_payload_upload = kHigh + 4;
    st.web_total_download = kHigh + 5;
    st.web_total_payload_download = kHigh + 6;
    st.total_failed_bytes = kHigh + 7;
    st.total_redundant_bytes = kHigh + 8;
    // The four rates from here are integers in the status but floats in the record. Values near
    // 100000 are far below 2^24, so the conversion loses nothing.
    st.download_rate = 100001;
    st.upload_rate = 100002;
    st.download_payload_rate = 100003;
    st.upload_payload_rate = 100004;
    st.num_seeds = 1011;
    st.num_peers = 1012;
    st.num_complete = 1013;
    st.num_incomplete = 1014;
    st.list_seeds = 1015;
    st.list_peers = 1016;
    st.connect_candidates = 1017;
    st.num_pieces = 1018;
    st.total_done = kHigh + 9;
    st.total_wanted_done = kHigh + 10;
    st.total_wanted = kHigh + 11;
    st.distributed_copies = 2.625f;
    st.num_uploads = 1021;
    st.num_connections = 1022;
    st.uploads_limit = 1023;
    st.connections_limit = 1024;
    st.up_bandwidth_queue = 1025;
    st.down_bandwidth_queue = 1026;
    st.all_time_upload = kHigh + 12;
    st.all_time_download = kHigh + 13;
    st.total_web_downloaded = kHigh + 14;
    st.active_duration = std::chrono::seconds(1031);
    st.finished_duration = std::chrono::seconds(1032);
    st.seeding_duration = std::chrono::seconds(1033);
    st.added_time = kHigh + 15;
    st.completed_time = kHigh + 16;
    st.first_completed_time = kHigh + 17;
    st.last_seen_complete = kHigh + 18;
    st.seed_rank = 1041;
    st.has_incoming = f.has_incoming;
    // The status has this as a bit in its flags, while the record has a field of its own for it.
    st.flags = f.seed_mode ? lt::torrent_flags::seed_mode : lt::torrent_flags_t{};
    st.seed_speed_policy = 1051;
    st.file_split = f.file_split ? 1 : 0;
    st.files_flushed = f.files_flushed ? 1 : 0;
    // The 5 in the upper half must vanish. The lower half, 0x90000001, has its top bit set and so
    // reads back as the negative number -1879048191.
    st.outgoing_bt_connections = (std::int64_t{5} << 32) + 0x90000001;  // low 32 bits only
    st.total_web_downloaded_external = kHigh + 19;
    st.total_web_downloaded_vip = kHigh + 20;
    st.total_web_downloaded_svip = kHigh + 21;
    st.web_download_payload_rate = 1061;
    st.external_download_payload_rate = 1062;
    st.vip_download_payload_rate = 1063;
    st.svip_download_payload_rate = 1064;
    return st;
}

KVBTTask DistinctTask(const Flags& f) {
    KVBTTask task;
    task.error_kind = 2;
    // Four different bytes, so a wrong byte order or an offset that is off by one changes the
    // value.
    task.error_code = 0x0abbccdd;
    task.tracker_failed = f.tracker_failed ? 1 : 0;
    task.tracker_events = 0x00112233;
    task.tracker_replied = f.tracker_replied ? 9 : 0;  // any non-zero count is a 1 on the wire
    task.tracker_error_text = "win:7 http:500 tracker error text";
    task.tracker_reply_url = "http://127.0.0.1:8/reply";
    task.tracker_error_url = "http://127.0.0.1:9/error";
    // The top bit is set, so a reader or a copy that treats the field as signed would see a
    // negative number.
    task.max_tracker_peers = 0xFEDCBA98u;
    return task;
}

// One field of the wire record and the value a client must read there.
struct Expected {
    const char* name;
    std::size_t offset;
    // Tells how many bytes to read at the offset and whether they are signed. It also tells which
    // of the three values below counts; the helpers in ExpectedRecord leave the others zero or
    // empty.
    enum Type { U8, I32, U32, I64, F32, Text } type;
    // 64 bits wide, so that it holds the values of all four integer types, U32 included, without
    // change.
    std::int64_t integer;
    float real;
    std::string text;
};

// Lists what a client must find after a fill from DistinctStatus and DistinctTask with the same
// flags. Offsets are literals and not offsetof, so the check does not lean on the struct it tests.
// The values repeat those of the two builders, so a change there needs the same change here, and a
// new wire field needs a row here as well as in kLayout.
std::vector<Expected> ExpectedRecord(const Flags& f) {
    constexpr std::int64_t kHigh = std::int64_t{1} << 40;
    auto u8 = [](const char* n, std::size_t o, std::int64_t v) {
        return Expected{n, o, Expected::U8, v, 0, ""};
    };
    auto i32 = [](const char* n, std::size_t o, std::int64_t v) {
        return Expected{n, o, Expected::I32, v, 0, ""};
    };
    auto i64 = [](const char* n, std::size_t o, std::int64_t v) {
        return Expected{n, o, Expected::I64, v, 0, ""};
    };
    auto f32 = [](const char* n, std::size_t o, float v) {
        return Expected{n, o, Expected::F32, 0, v, ""};
    };
    auto text = [](const char* n, std::size_t o, std::string v) {
        return Expected{n, o, Expected::Text, 0, 0, std::move(v)};
    };
    // Taken from the library and not spelled out, because the wording of system messages differs
    // between platforms.
    const std::string no_space =
        boost::system::errc::make_error_code(boost::system::errc::no_space_on_device).message();
    // Reserved ranges have no row here; the fill test finds them through kLayout. The values of
    // download_limit and upload_limit, 70001 and 70002, are the arguments that test passes to
    // FillTaskStatusRecord.
    return {
        i32("state", 0, 7),
        u8("has_error", 4, 1),
        u8("error_kind", 5, 2),
        i32("error_code", 8, 0x0abbccdd),
        text("error_text", 12, no_space),
        f32("progress", 1036, 0.375f),
        i32("next_announce", 1040, 3),
        i32("announce_interval", 1044, 1801),
        text("current_tracker", 1048, "http://127.0.0.1:7/announce?t"),
        i64("total_download", 1560, kHigh + 1),
        i64("total_upload", 1568, kHigh + 2),
        i64("total_payload_download", 1576, kHigh + 3),
        i64("total_payload_upload", 1584, kHigh + 4),
        i64("web_total_download", 1592, kHigh + 5),
        i64("web_total_payload_download", 1600, kHigh + 6),
        i64("total_failed_bytes", 1608, kHigh + 7),
        i64("total_redundant_bytes", 1616, kHigh + 8),
        f32("download_rate", 1624, 100001),
        f32("upload_rate", 1628, 100002),
        f32("download_payload_rate", 1632, 100003),
        f32("upload_payload_rate", 1636, 100004),
        i32("num_seeds", 1640, 1011),
        i32("num_peers", 1644, 1012),
        i32("num_complete", 1648, 1013),
        i32("num_incomplete", 1652, 1014),
        i32("list_seeds", 1656, 1015),
        i32("list_peers", 1660, 1016),
        i32("connect_candidates", 1664, 1017),
        i32("num_pieces", 1668, 1018),
        i64("total_done", 1672, kHigh + 9),
        i64("total_wanted_done", 1680, kHigh + 10),
        i64("total_wanted", 1688, kHigh + 11),
        f32("distributed_copies", 1696, 2.625f),
        i32("num_uploads", 1704, 1021),
        i32("num_connections", 1708, 1022),
        i32("uploads_limit", 1712, 1023),
        i32("connections_limit", 1716, 1024),
        i32("up_bandwidth_queue", 1720, 1025),
        i32("down_bandwidth_queue", 1724, 1026),
        i64("all_time_upload", 1728, kHigh + 12),
        i64("all_time_download", 1736, kHigh + 13),
        i64("total_web_downloaded", 1744, kHigh + 14),
        i32("active_time", 1752, 1031),
        i32("finished_time", 1756, 1032),
        i32("seeding_time", 1760, 1033),
        i64("added_time", 1768, kHigh + 15),
        i64("completed_time", 1776, kHigh + 16),
        i64("first_completed_time", 1784, kHigh + 17),
        i64("last_seen_complete", 1792, kHigh + 18),
        i32("seed_rank", 1800, 1041),
        i32("last_scrape", 1804, 1045),
        i32("has_incoming", 1808, f.has_incoming),
        i32("seed_mode", 1812, f.seed_mode),
        i32("seed_speed_policy", 1816, 1051),
        u8("file_split", 1820, f.file_split),
        i32("download_limit", 1824, 70001),
        i32("upload_limit", 1828, 70002),
        u8("tracker_failed", 1832, f.tracker_failed),
        i32("tracker_events", 1836, 0x00112233),
        u8("tracker_replied", 1840, f.tracker_replied),
        text("tracker_error_text", 1841, "win:7 http:500 tracker error text"),
        text("tracker_reply_url", 1937, "http://127.0.0.1:8/reply"),
        u8("files_flushed", 2193, f.files_flushed),
        Expected{"max_tracker_peers", 2196, Expected::U32, 0xFEDCBA98u, 0, ""},
        i32("outgoing_bt_connections", 2200, static_cast<std::int32_t>(0x90000001u)),
        text("tracker_error_url", 2204, "http://127.0.0.1:9/error"),
        i64("total_web_downloaded_external", 2464, kHigh + 19),
        i64("total_web_downloaded_vip", 2472, kHigh + 20),
        i64("total_web_downloaded_svip", 2480, kHigh + 21),
        i32("web_download_payload_rate", 2488, 1061),
        i32("external_download_payload_rate", 2492, 1062),
        i32("vip_download_payload_rate", 2496, 1063),
        i32("svip_download_payload_rate", 2500, 1064),
    };
}

// Every field of the record, read at its wire offset, comes from its own source; bytes in
// reserved ranges stay zero whatever the buffer held before.
TEST(TaskStatusRecordFill, EveryFieldAtItsOffsetFromItsSource) {
    for (const Flags& flags : kFlagPatterns) {
        TaskStatusRecord r;
        // Start from a non-zero pattern, so that a byte neither fill writes shows up as 0xAB and
        // cannot pass as a zero by luck.
        std::memset(&r, 0xAB, sizeof r);
        // The two limits are separate arguments, not members of the status. Different values show
        // a swap between download and upload.
        FillTaskStatusRecord(r, DistinctStatus(flags), 70001, 70002);
        FillTaskEventFields(r, DistinctTask(flags));
        // Unsigned char may be used to look at the bytes of any object, and it keeps a byte above
        // 127 from turning negative in the U8 comparison.
        auto* b = reinterpret_cast<const unsigned char*>(&r);

        for (const Expected& e : ExpectedRecord(flags)) {
            SCOPED_TRACE(e.name);
            switch (e.type) {
                case Expected::U8:
                    EXPECT_EQ(b[e.offset], e.integer);
                    break;
                case Expected::I32:
                    EXPECT_EQ(ReadLE<std::int32_t>(b, e.offset), e.integer);
                    break;
                case Expected::U32:
                    // The unsigned value widens to 64 bits before it is compared, so 0xFEDCBA98
                    // stays positive on both sides.
                    EXPECT_EQ(ReadLE<std::uint32_t>(b, e.offset), e.integer);
                    break;
                case Expected::I64:
                    EXPECT_EQ(ReadLE<std::int64_t>(b, e.offset), e.integer);
                    break;
                case Expected::F32:
                    EXPECT_EQ(ReadLE<float>(b, e.offset), e.real);
                    break;
                case Expected::Text:
                    // The string is built up to the first zero byte, so a missing terminator or
                    // leftover 0xAB bytes make the texts differ.
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + e.offset)), e.text);
                    break;
            }
        }
        for (const FieldSpan& f : kLayout) {
            // Picks rows by the prefix of their name. A new reserved range has to keep that
            // prefix, or its bytes go unchecked.
            if (std::string(f.name).rfind("reserved", 0) != 0)
                continue;
            for (std::size_t i = 0; i < f.size; ++i) {
                // ASSERT ends the test at the first bad byte. EXPECT could print thousands of
                // failures for the 3424-byte tail alone.
                ASSERT_EQ(b[f.offset + i], 0) << f.name << " byte " << i;
            }
        }
    }
}

// A text field of n bytes holds at most n - 1 characters and a zero. So 600 characters become 511
// in the 512-byte current_tracker, and 200 become 95 in the 96-byte tracker_error_text.
TEST(TaskStatusRecordFill, TextIsCutSoTheTerminatorFits) {
    lt::torrent_status st;
    st.current_tracker = std::string(600, 'x');
    KVBTTask task;
    task.tracker_error_text = std::string(200, 'e');
    // The 255 and 256 characters meet the edge of a 256-byte field from both sides: the first fits
    // whole, the second loses its last character.
    task.tracker_reply_url = std::string(255, 'r');
    task.tracker_error_url = std::string(256, 'u');
    TaskStatusRecord r;
    FillTaskStatusRecord(r, st, 0, 0);
    FillTaskEventFields(r, task);
    EXPECT_EQ(std::strlen(r.current_tracker), 511u);
    EXPECT_EQ(std::strlen(r.tracker_error_text), 95u);
    EXPECT_EQ(std::strlen(r.tracker_reply_url), 255u) << "fits exactly";
    EXPECT_EQ(std::strlen(r.tracker_error_url), 255u);
    // The URL takes bytes 1937 to 2192 and files_flushed is byte 2193, so a text character copied
    // one too far would land in it.
    EXPECT_EQ(r.files_flushed, 0) << "byte after tracker_reply_url untouched";
}

// The error flag is up if the engine has an error or the task's kind is not zero; a code alone
// does not raise it. The fixed seed text appears for kind 3 with code 0 and then replaces the
// engine's message. With code 5 the engine's message stays. Kind and code are passed on as they
// are in all the cases.
TEST(TaskStatusRecordFill, ErrorRules) {
    struct Case {
        const char* what;
        // Sets the error in the engine's status, while kind and code below go into the task. The
        // rows can therefore combine the two sources freely.
        bool engine_error;
        std::uint8_t kind;
        std::int32_t code;
        std::uint8_t has_error;
        const char* text;
    };
    const Case cases[] = {
        {"no error", false, 0, 0, 0, ""},
        {"seed check failed", false, 3, 0, 1, "the file(s) of seed is invalid"},
        {"seed text replaces the engine's", true, 3, 0, 1, "the file(s) of seed is invalid"},
        {"kind 3 with a code keeps the engine text", true, 3, 5, 1, "no space left on device"},
        {"system error kind", false, 1, 2, 1, ""},
        {"foreign category: code only, no error flag", false, 0, 9, 0, ""},
        {"foreign category with engine text", true, 0, 9, 1, "no space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lt::torrent_status st;
        if (c.engine_error)
            st.errc = boost::system::errc::make_error_code(boost::system::errc::no_space_on_device);
        KVBTTask task;
        task.error_kind = c.kind;
        task.error_code = c.code;
        TaskStatusRecord r;
        FillTaskStatusRecord(r, st, 0, 0);
        // Has to follow the fill above: for kind 3 with code 0 it overwrites the engine's text,
        // and for kind 1 it raises the flag the status fill had no reason to set.
        FillTaskEventFields(r, task);
        EXPECT_EQ(r.has_error, c.has_error);
        EXPECT_EQ(r.error_kind, c.kind);
        EXPECT_EQ(r.error_code, c.code);
        // Ignores case because the system's message may start with a capital letter, which the
        // table does not copy.
        EXPECT_STRCASEEQ(r.error_text, c.text);
    }
}

TEST(TaskStatusRecordFill, TrackerFieldsOfTheTask) {
    KVBTTask task;
    task.tracker_failed = 1;
    task.tracker_events = 4;
    // Any count above zero must come out as 1. A plain copy would give 7.
    task.tracker_replied = 7;
    // Close to the top of the unsigned range, so a clamp to a signed maximum or a narrower copy
    // would change it.
    task.max_tracker_peers = 0xFFFFFFF0u;
    task.tracker_error_text = "win:111 http:-1 connection refused";
    TaskStatusRecord r;
    FillTaskStatusRecord(r, lt::torrent_status(), 0, 0);
    FillTaskEventFields(r, task);
    EXPECT_EQ(r.tracker_failed, 1);
    EXPECT_EQ(r.tracker_events, 4);
    EXPECT_EQ(r.tracker_replied, 1) << "a flag on the wire";
    EXPECT_EQ(r.max_tracker_peers, 0xFFFFFFF0u);
    EXPECT_STREQ(r.tracker_error_text, "win:111 http:-1 connection refused");
}

// One status poll: what the engine reports then, and whether the poll should save resume data.
struct PollStep {
    const char* what;
    // Steps must be listed in rising order of this time, since the waits are measured from earlier
    // saves.
    std::chrono::seconds at;  // since the first poll
    // Not the last word: a seed whose seeding time runs on is saved without it once 10 minutes
    // have passed.
    bool need_save;           // the engine's "needs saving" flag
    // The byte count these steps use to show movement. It is a running total, so movement means
    // that it differs from the value at the last save.
    std::int64_t uploaded;
    lt::torrent_status::state_t state;
    // Set by hand and not tied to the poll time, so that a step can jump over a threshold or stand
    // still.
    std::int64_t seeding;  // seconds
    bool due;
};

// Plays the steps in order against one task. PollSaveDue keeps what it needs from earlier polls in
// that task, so a step's result depends on the steps before it, and adding or removing a row can
// change later ones.
void ExpectPollSaves(const std::vector<PollStep>& steps) {
    KVBTTask task;
    // The clock is read once and later times are computed from it. PollSaveDue gets the time as an
    // argument, so minutes of polling are tested without sleeping.
    const auto start = std::chrono::steady_clock::now();
    for (const PollStep& step : steps) {
        SCOPED_TRACE(step.what);
        // A new status for each step, so nothing but the task links one poll to the next.
        lt::torrent_status st;
        st.need_save_resume = step.need_save;
        st.all_time_upload = step.uploaded;
        st.state = step.state;
        st.seeding_duration = std::chrono::seconds(step.seeding);
        EXPECT_EQ(PollSaveDue(task, st, start + step.at), step.due);
    }
}

constexpr auto kSeeding = lt::torrent_status::seeding;
constexpr auto kFinished = lt::torrent_status::finished;

// Polls ask for resume data at most every 30 s, and for a torrent that only sat there (no bytes
// moved, same state and pieces) only every 10 minutes.
TEST(TaskStatusPollSave, DueEvery30SecondsWhenSomethingMovedElseEvery10Minutes) {
    using namespace std::chrono_literals;
    // Saves fall at 0, 31, 632 and 663 s. At 10 s the bytes have moved but the wait is too short;
    // the refused poll does not use that movement up, so 31 s is due. At 62 s enough time has
    // passed, but nothing has changed since the save at 31 s. At 632 s, 601 s after that save, the
    // 10 minutes are over. The save at 663 s comes from the new state, and by 700 s that state is
    // the saved one.
    ExpectPollSaves({
        {"first poll of a dirty torrent", 0s, true, 100, kSeeding, 0, true},
        {"within 30 s, whatever moved", 10s, true, 900, kSeeding, 0, false},
        {"30 s on, bytes moved", 31s, true, 900, kSeeding, 0, true},
        {"30 s on, nothing moved", 62s, true, 900, kSeeding, 0, false},
        {"9 minutes on, nothing moved", 570s, true, 900, kSeeding, 0, false},
        {"the engine says nothing to save", 600s, false, 900, kSeeding, 0, false},
        {"10 minutes on, nothing moved", 632s, true, 900, kSeeding, 0, true},
        {"30 s on, state changed", 663s, true, 900, kFinished, 0, true},
        {"30 s on, back to nothing moving", 700s, true, 900, kFinished, 0, false},
    });
}

// The keeper releases seeds by their seeding time (6 h, 72 h), read from the resume file after a
// restart: crossing one of those counts as movement, so an idle seed's file crosses it too within
// 30 s rather than up to 10 minutes later.
TEST(TaskStatusPollSave, CrossingAKeeperThresholdCountsAsMovement) {
    using namespace std::chrono_literals;
    // The thresholds are 21600 s and 259200 s. At 80 s the seeding time has gone from 21000 at the
    // last save to 21601, so it is due. At 100 s the second threshold is passed, but just 20 s
    // after that save. At 121 s the comparison is with the 21601 of the last save and not with the
    // poll before, so the crossing still counts. At 160 s both values lie beyond 72 h.
    ExpectPollSaves({
        {"first poll", 0s, true, 900, kSeeding, 21000, true},
        {"40 s on, nothing moved", 40s, true, 900, kSeeding, 21040, false},
        {"80 s on, seeding just past 6 h", 80s, true, 900, kSeeding, 21601, true},
        {"within 30 s of that save, past 72 h", 100s, true, 900, kSeeding, 259201, false},
        {"30 s on, past 72 h since the last save", 121s, true, 900, kSeeding, 259222, true},
        {"30 s on, nothing moved", 160s, true, 900, kSeeding, 259261, false},
    });
}

// A seed with no peers stops ticking and no longer asks for a save, but its seeding time runs on:
// it is still saved every 10 minutes, and one whose time stands still (paused) is not.
TEST(TaskStatusPollSave, SeedThatNoLongerTicksIsSavedForItsSeedingTime) {
    using namespace std::chrono_literals;
    // After the first poll the engine no longer asks for a save. At 300 s the seeding time has
    // grown, but 10 minutes have not passed. At 601 s both conditions hold, so 701 becomes the
    // saved value. At 1210 s another 609 s have gone by, yet the time is still 701, so there is
    // nothing new to write.
    ExpectPollSaves({
        {"first poll", 0s, true, 900, kSeeding, 100, true},
        {"5 minutes on, seeding time runs", 300s, false, 900, kSeeding, 400, false},
        {"10 minutes on, seeding time runs", 601s, false, 900, kSeeding, 701, true},
        {"10 minutes on, seeding time stood still", 1210s, false, 900, kSeeding, 701, false},
    });
}

}  // namespace
}  // namespace TQ
