#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "KVTaskStatusFill.h"
#include "TaskStatusRecord.h"

namespace TQ {
namespace {

struct FieldSpan {
    const char* name;
    std::size_t offset;
    std::size_t size;
    std::size_t actual_offset;
    std::size_t actual_size;
};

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
    std::size_t next = 0;
    for (const FieldSpan& f : kLayout) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.actual_offset, f.offset);
        EXPECT_EQ(f.actual_size, f.size);
        EXPECT_EQ(f.offset, next) << "gap or overlap before this field";
        next = f.offset + f.size;
    }
    EXPECT_EQ(next, 5928u);
}

template <class T>
T ReadLE(const unsigned char* bytes, std::size_t offset) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= std::uint64_t(bytes[offset + i]) << (8 * i);
    T out;
    std::memcpy(&out, &v, sizeof out);  // little-endian host: the low bytes of v
    return out;
}

lt::torrent_status SampleStatus() {
    lt::torrent_status st;
    st.state = lt::torrent_status::downloading;
    st.progress = 0.25f;
    st.next_announce = std::chrono::milliseconds(1999);
    st.current_tracker = "http://127.0.0.1:1/announce";
    st.total_download = 0x0102030405060708LL;
    st.total_wanted = 5000000000LL;
    st.download_rate = 12345;
    st.num_complete = -1;
    st.num_incomplete = 7;
    st.active_duration = std::chrono::seconds(61);
    st.added_time = 1700000000;
    st.has_incoming = true;
    st.flags = lt::torrent_flags::seed_mode;
    return st;
}

TEST(TaskStatusRecordFill, StatusFieldsLandAtTheirBytesLittleEndian) {
    TaskStatusRecord r;
    std::memset(&r, 0xAB, sizeof r);  // anything not written must come back zero
    FillTaskStatusRecord(r, SampleStatus(), 1000, -1);
    auto* b = reinterpret_cast<const unsigned char*>(&r);

    EXPECT_EQ(ReadLE<std::int32_t>(b, 0), 3);
    EXPECT_EQ(ReadLE<float>(b, 1036), 0.25f);
    EXPECT_EQ(ReadLE<std::int32_t>(b, 1040), 1) << "whole seconds, truncated";
    EXPECT_STREQ(reinterpret_cast<const char*>(b + 1048), "http://127.0.0.1:1/announce");
    EXPECT_EQ(ReadLE<std::int64_t>(b, 1560), 0x0102030405060708LL);
    EXPECT_EQ(b[1560], 0x08);
    EXPECT_EQ(ReadLE<std::int64_t>(b, 1688), 5000000000LL);
    EXPECT_EQ(ReadLE<float>(b, 1624), 12345.0f);
    EXPECT_EQ(ReadLE<std::int32_t>(b, 1648), -1);
    EXPECT_EQ(ReadLE<std::int32_t>(b, 1652), 7);
    EXPECT_EQ(ReadLE<std::int32_t>(b, 1752), 61);
    EXPECT_EQ(ReadLE<std::int64_t>(b, 1768), 1700000000);
    EXPECT_EQ(ReadLE<std::int32_t>(b, 1808), 1);
    EXPECT_EQ(ReadLE<std::int32_t>(b, 1812), 1);
    EXPECT_EQ(ReadLE<std::int32_t>(b, 1824), 1000);
    EXPECT_EQ(ReadLE<std::int32_t>(b, 1828), -1);
    EXPECT_EQ(b[4], 0) << "no error";

    for (const FieldSpan& f : kLayout) {
        if (std::string(f.name).rfind("reserved", 0) != 0)
            continue;
        for (std::size_t i = 0; i < f.size; ++i) {
            ASSERT_EQ(b[f.offset + i], 0) << f.name << " byte " << i;
        }
    }
}

TEST(TaskStatusRecordFill, TextIsCutSoTheTerminatorFits) {
    lt::torrent_status st;
    st.current_tracker = std::string(600, 'x');
    KVBTTask task;
    task.tracker_error_text = std::string(200, 'e');
    task.tracker_reply_url = std::string(255, 'r');
    task.tracker_error_url = std::string(256, 'u');
    TaskStatusRecord r;
    FillTaskStatusRecord(r, st, 0, 0);
    FillTaskEventFields(r, task);
    EXPECT_EQ(std::strlen(r.current_tracker), 511u);
    EXPECT_EQ(std::strlen(r.tracker_error_text), 95u);
    EXPECT_EQ(std::strlen(r.tracker_reply_url), 255u) << "fits exactly";
    EXPECT_EQ(std::strlen(r.tracker_error_url), 255u);
    EXPECT_EQ(r.files_flushed, 0) << "byte after tracker_reply_url untouched";
}

TEST(TaskStatusRecordFill, ErrorRules) {
    struct Case {
        const char* what;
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
        FillTaskEventFields(r, task);
        EXPECT_EQ(r.has_error, c.has_error);
        EXPECT_EQ(r.error_kind, c.kind);
        EXPECT_EQ(r.error_code, c.code);
        EXPECT_STRCASEEQ(r.error_text, c.text);
    }
}

TEST(TaskStatusRecordFill, TrackerFieldsOfTheTask) {
    KVBTTask task;
    task.tracker_failed = 1;
    task.tracker_events = 4;
    task.tracker_replied = 7;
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

// Polls ask for resume data at most every 30 s, and for a torrent that only sat there (no bytes
// moved, same state and pieces) only every 10 minutes.
TEST(TaskStatusPollSave, DueEvery30SecondsWhenSomethingMovedElseEvery10Minutes) {
    using namespace std::chrono_literals;
    struct Step {
        const char* what;
        std::chrono::seconds at;  // since the start
        bool need_save;
        std::int64_t uploaded;
        int state;
        bool due;
    };
    const Step steps[] = {
        {"first poll of a dirty torrent", 0s, true, 100, 5, true},
        {"within 30 s, whatever moved", 10s, true, 900, 5, false},
        {"30 s on, bytes moved", 31s, true, 900, 5, true},
        {"30 s on, nothing moved", 62s, true, 900, 5, false},
        {"9 minutes on, nothing moved", 570s, true, 900, 5, false},
        {"the engine says nothing to save", 600s, false, 900, 5, false},
        {"10 minutes on, nothing moved", 632s, true, 900, 5, true},
        {"30 s on, state changed", 663s, true, 900, 4, true},
        {"30 s on, back to nothing moving", 700s, true, 900, 4, false},
    };
    KVBTTask task;
    const auto start = std::chrono::steady_clock::now();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        lt::torrent_status st;
        st.need_save_resume = step.need_save;
        st.all_time_upload = step.uploaded;
        st.state = static_cast<lt::torrent_status::state_t>(step.state);
        EXPECT_EQ(PollSaveDue(task, st, start + step.at), step.due);
    }
}

}  // namespace
}  // namespace TQ
