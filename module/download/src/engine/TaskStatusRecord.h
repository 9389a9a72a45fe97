// Binary status record of one task, as clients receive it in QUERY_STATUS results and as the seed
// keeper reads it. Self-contained on purpose: decoders include it without the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace TQ {

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "TaskStatusRecord is little-endian on the wire; a big-endian build needs byte swapping"
#endif

// Every member sits at its natural alignment, so the layout needs no packing pragma; reserved
// ranges are explicit members and stay zero.
struct TaskStatusRecord {
    std::int32_t state;
    // 1 when the engine reports an error or when the task's own error_kind is nonzero, so a task
    // can show an error the engine knows nothing of.
    std::uint8_t has_error;
    std::uint8_t error_kind;
    // The number in a reserved name is its offset. These two bytes bring error_code to 8, a
    // multiple of 4.
    std::uint8_t reserved_6[2];
    std::int32_t error_code;
    // Holds the engine's message, unless the task carries the seed-check failure, whose fixed text
    // then replaces it.
    char error_text[1024];
    float progress;
    // Whole seconds; the fraction is dropped, so 1.9 s is stored as 1.
    std::int32_t next_announce;
    std::int32_t announce_interval;
    char current_tracker[512];
    std::int64_t total_download;
    std::int64_t total_upload;
    std::int64_t total_payload_download;
    std::int64_t total_payload_upload;
    std::int64_t web_total_download;
    std::int64_t web_total_payload_download;
    std::int64_t total_failed_bytes;
    std::int64_t total_redundant_bytes;
    // These four rates are converted to float, which holds whole numbers exactly only up to
    // 16777216; larger rates may be rounded.
    float download_rate;
    float upload_rate;
    float download_payload_rate;
    float upload_payload_rate;
    std::int32_t num_seeds;
    std::int32_t num_peers;
    std::int32_t num_complete;
    std::int32_t num_incomplete;
    std::int32_t list_seeds;
    std::int32_t list_peers;
    std::int32_t connect_candidates;
    std::int32_t num_pieces;
    std::int64_t total_done;
    std::int64_t total_wanted_done;
    std::int64_t total_wanted;
    float distributed_copies;
    // The six 32-bit fields after this run from 1704 to 1728, a multiple of 8, so all_time_upload
    // needs no padding of its own.
    std::uint8_t reserved_1700[4];
    std::int32_t num_uploads;
    std::int32_t num_connections;
    std::int32_t uploads_limit;
    std::int32_t connections_limit;
    std::int32_t up_bandwidth_queue;
    std::int32_t down_bandwidth_queue;
    // Unlike the total_ counters above, the all-time pair is carried across sessions in the resume
    // data. PollSaveDue compares the engine's values of both to tell whether anything was
    // transferred since the last save.
    std::int64_t all_time_upload;
    std::int64_t all_time_download;
    std::int64_t total_web_downloaded;
    // The three durations are seconds narrowed from the engine's wider counts to 32 bits.
    std::int32_t active_time;
    std::int32_t finished_time;
    std::int32_t seeding_time;
    // Three 32-bit durations end at 1764; four more bytes put added_time at 1768, which is
    // 8-aligned.
    std::uint8_t reserved_1764[4];
    std::int64_t added_time;
    std::int64_t completed_time;
    std::int64_t first_completed_time;
    std::int64_t last_seen_complete;
    std::int32_t seed_rank;
    std::int32_t last_scrape;
    // This flag and seed_mode are 0 or 1 but take four bytes each, unlike the one-byte flags
    // elsewhere in the record.
    std::int32_t has_incoming;
    std::int32_t seed_mode;
    std::int32_t seed_speed_policy;
    std::uint8_t file_split;
    std::uint8_t reserved_1821[3];
    std::int32_t download_limit;
    std::int32_t upload_limit;
    std::uint8_t tracker_failed;
    std::uint8_t reserved_1833[3];
    std::int32_t tracker_events;
    // Reduced to 0 or 1 when filled, whereas tracker_failed is copied as the task holds it.
    std::uint8_t tracker_replied;
    // Character arrays need no alignment, so this one may start at the odd offset 1841. 1841 + 96
    // + 256 = 2193 is where files_flushed lands, and two reserved bytes then restore 4-byte
    // alignment.
    char tracker_error_text[96];
    char tracker_reply_url[256];
    std::uint8_t files_flushed;
    std::uint8_t reserved_2194[2];
    std::uint32_t max_tracker_peers;
    // Only the low 32 bits of the engine's value: 0x100000005 would be stored as 5.
    std::int32_t outgoing_bt_connections;
    char tracker_error_url[256];
    std::uint8_t reserved_2460[4];
    std::int64_t total_web_downloaded_external;
    std::int64_t total_web_downloaded_vip;
    std::int64_t total_web_downloaded_svip;
    // These four rates stay 32-bit integers, unlike the float rates near the start of the record.
    std::int32_t web_download_payload_rate;
    std::int32_t external_download_payload_rate;
    std::int32_t vip_download_payload_rate;
    std::int32_t svip_download_payload_rate;
    // Fills the record to its fixed size: 2504 + 3424 = 5928, a multiple of 8, so the compiler
    // adds no tail padding. A field carved out of this range must shrink it by the same number of
    // bytes.
    std::uint8_t reserved_2504[3424];
};

// Standard layout is also what makes the offsetof checks below well defined.
static_assert(std::is_standard_layout<TaskStatusRecord>::value, "decoded with memcpy");
static_assert(std::is_trivially_copyable<TaskStatusRecord>::value, "decoded with memcpy");
static_assert(sizeof(float) == 4, "float32 fields");
static_assert(sizeof(TaskStatusRecord) == 5928, "wire size");

// Turns a shifted field into a build error that names it, such as "progress moved". Most reserved
// ranges are not listed, but the offsets of their neighbours hold them in place.
#define TQ_RECORD_AT(field, offset) \
    static_assert(offsetof(TaskStatusRecord, field) == (offset), #field " moved")
TQ_RECORD_AT(state, 0);
TQ_RECORD_AT(has_error, 4);
TQ_RECORD_AT(error_kind, 5);
TQ_RECORD_AT(error_code, 8);
TQ_RECORD_AT(error_text, 12);
TQ_RECORD_AT(progress, 1036);
TQ_RECORD_AT(next_announce, 1040);
TQ_RECORD_AT(announce_interval, 1044);
TQ_RECORD_AT(current_tracker, 1048);
TQ_RECORD_AT(total_download, 1560);
TQ_RECORD_AT(total_upload, 1568);
TQ_RECORD_AT(total_payload_download, 1576);
TQ_RECORD_AT(total_payload_upload, 1584);
TQ_RECORD_AT(web_total_download, 1592);
TQ_RECORD_AT(web_total_payload_download, 1600);
TQ_RECORD_AT(total_failed_bytes, 1608);
TQ_RECORD_AT(total_redundant_bytes, 1616);
TQ_RECORD_AT(download_rate, 1624);
TQ_RECORD_AT(upload_rate, 1628);
TQ_RECORD_AT(download_payload_rate, 1632);
TQ_RECORD_AT(upload_payload_rate, 1636);
TQ_RECORD_AT(num_seeds, 1640);
TQ_RECORD_AT(num_peers, 1644);
TQ_RECORD_AT(num_complete, 1648);
TQ_RECORD_AT(num_incomplete, 1652);
TQ_RECORD_AT(list_seeds, 1656);
TQ_RECORD_AT(list_peers, 1660);
TQ_RECORD_AT(connect_candidates, 1664);
TQ_RECORD_AT(num_pieces, 1668);
TQ_RECORD_AT(total_done, 1672);
TQ_RECORD_AT(total_wanted_done, 1680);
TQ_RECORD_AT(total_wanted, 1688);
TQ_RECORD_AT(distributed_copies, 1696);
TQ_RECORD_AT(num_uploads, 1704);
TQ_RECORD_AT(num_connections, 1708);
TQ_RECORD_AT(uploads_limit, 1712);
TQ_RECORD_AT(connections_limit, 1716);
TQ_RECORD_AT(up_bandwidth_queue, 1720);
TQ_RECORD_AT(down_bandwidth_queue, 1724);
TQ_RECORD_AT(all_time_upload, 1728);
TQ_RECORD_AT(all_time_download, 1736);
TQ_RECORD_AT(total_web_downloaded, 1744);
TQ_RECORD_AT(active_time, 1752);
TQ_RECORD_AT(finished_time, 1756);
TQ_RECORD_AT(seeding_time, 1760);
TQ_RECORD_AT(added_time, 1768);
TQ_RECORD_AT(completed_time, 1776);
TQ_RECORD_AT(first_completed_time, 1784);
TQ_RECORD_AT(last_seen_complete, 1792);
TQ_RECORD_AT(seed_rank, 1800);
TQ_RECORD_AT(last_scrape, 1804);
TQ_RECORD_AT(has_incoming, 1808);
TQ_RECORD_AT(seed_mode, 1812);
TQ_RECORD_AT(seed_speed_policy, 1816);
TQ_RECORD_AT(file_split, 1820);
TQ_RECORD_AT(download_limit, 1824);
TQ_RECORD_AT(upload_limit, 1828);
TQ_RECORD_AT(tracker_failed, 1832);
TQ_RECORD_AT(tracker_events, 1836);
TQ_RECORD_AT(tracker_replied, 1840);
TQ_RECORD_AT(tracker_error_text, 1841);
TQ_RECORD_AT(tracker_reply_url, 1937);
TQ_RECORD_AT(files_flushed, 2193);
TQ_RECORD_AT(max_tracker_peers, 2196);
TQ_RECORD_AT(outgoing_bt_connections, 2200);
TQ_RECORD_AT(tracker_error_url, 2204);
TQ_RECORD_AT(total_web_downloaded_external, 2464);
TQ_RECORD_AT(total_web_downloaded_vip, 2472);
TQ_RECORD_AT(total_web_downloaded_svip, 2480);
TQ_RECORD_AT(web_download_payload_rate, 2488);
TQ_RECORD_AT(external_download_payload_rate, 2492);
TQ_RECORD_AT(vip_download_payload_rate, 2496);
TQ_RECORD_AT(svip_download_payload_rate, 2500);
// Pins the end of the named fields: the last one starts at 2500 and takes 4 bytes.
TQ_RECORD_AT(reserved_2504, 2504);
#undef TQ_RECORD_AT

// Text carried by the seed-check failure (error_kind 3, error_code 0).
inline constexpr char kSeedFilesInvalidText[] = "the file(s) of seed is invalid";

// Copies text into a fixed field, cut so that the terminating NUL fits; the rest is zeroed.
template <std::size_t N>
void CopyRecordText(char (&field)[N], const char* text, std::size_t length) {
    // Leaves room for the NUL: in a 96-byte field, a 200-byte text is cut to 95 and a 10-byte text
    // is copied whole.
    std::size_t n = length < N - 1 ? length : N - 1;
    // Stops by length, not at a NUL, so text need not be terminated and is not read at all when
    // length is 0.
    for (std::size_t i = 0; i < n; ++i)
        field[i] = text[i];
    // n is at most N - 1, so at least one NUL is written. Clearing the whole tail keeps remnants
    // of a longer earlier text out of the record.
    for (std::size_t i = n; i < N; ++i)
        field[i] = '\0';
}

}  // namespace TQ
