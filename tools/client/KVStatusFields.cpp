/*
 * Decodes a status record from raw bytes and renders it for output. DecodeStatusRecord fills the
 * struct by copying its memory image, and StatusRecordToJson writes the members as a JSON object
 * in a fixed order. The state stays a number there; TorrentStateName supplies a word for it
 * separately.
 */
#include "KVStatusFields.h"

#include <cstring>

namespace TQ {
namespace {

template <std::size_t N>
std::string Text(const char (&field)[N]) {
    // The bound N covers a field filled to its last byte, without a terminator.
    return std::string(field, strnlen(field, N));
}

}  // namespace

bool DecodeStatusRecord(const std::string& bytes, TaskStatusRecord& record) {
    // Bytes of another length are refused and `record` stays as it was. Equal size says nothing of
    // the field order: the writer of the bytes and this reader must share the struct's layout and
    // byte order.
    if (bytes.size() != sizeof(TaskStatusRecord))
        return false;
    // Copied, not cast, because the string's bytes need not be aligned for the struct.
    std::memcpy(&record, bytes.data(), sizeof record);
    return true;
}

// Values outside 1 to 7, such as 0, give "unknown". KVNoProgress.cpp tests 1, 4, 5 and 7 through
// its own constants, so the two have to change together.
const char* TorrentStateName(int state) {
    switch (state) {
        case 1:
            return "checking_files";
        case 2:
            return "downloading_metadata";
        case 3:
            return "downloading";
        case 4:
            return "finished";
        case 5:
            return "seeding";
        case 6:
            return "allocating";
        case 7:
            return "checking_resume_data";
        default:
            return "unknown";
    }
}

nlohmann::ordered_json StatusRecordToJson(const TaskStatusRecord& r) {
    nlohmann::ordered_json j;
// The member name doubles as the JSON key: TQ_FIELD(num_peers) becomes j["num_peers"] =
// r.num_peers, so renaming a member changes the output.
#define TQ_FIELD(name) j[#name] = r.name
// For char arrays: the text is cut at its first null or at the field's end.
#define TQ_TEXT(name) j[#name] = Text(r.name)
    TQ_FIELD(state);
    TQ_FIELD(has_error);
    TQ_FIELD(error_kind);
    TQ_FIELD(error_code);
    TQ_TEXT(error_text);
    TQ_FIELD(progress);
    TQ_FIELD(next_announce);
    TQ_FIELD(announce_interval);
    TQ_TEXT(current_tracker);
    TQ_FIELD(total_download);
    TQ_FIELD(total_upload);
    TQ_FIELD(total_payload_download);
    TQ_FIELD(total_payload_upload);
    TQ_FIELD(web_total_download);
    TQ_FIELD(web_total_payload_download);
    TQ_FIELD(total_failed_bytes);
    TQ_FIELD(total_redundant_bytes);
    TQ_FIELD(download_rate);
    TQ_FIELD(upload_rate);
    TQ_FIELD(download_payload_rate);
    TQ_FIELD(upload_payload_rate);
    TQ_FIELD(num_seeds);
    TQ_FIELD(num_peers);
    TQ_FIELD(num_complete);
    TQ_FIELD(num_incomplete);
    TQ_FIELD(list_seeds);
    TQ_FIELD(list_peers);
    TQ_FIELD(connect_candidates);
    TQ_FIELD(num_pieces);
    TQ_FIELD(total_done);
    TQ_FIELD(total_wanted_done);
    TQ_FIELD(total_wanted);
    TQ_FIELD(distributed_copies);
    TQ_FIELD(num_uploads);
    TQ_FIELD(num_connections);
    TQ_FIELD(uploads_limit);
    TQ_FIELD(connections_limit);
    TQ_FIELD(up_bandwidth_queue);
    TQ_FIELD(down_bandwidth_queue);
    TQ_FIELD(all_time_upload);
    TQ_FIELD(all_time_download);
    TQ_FIELD(total_web_downloaded);
    TQ_FIELD(active_time);
    TQ_FIELD(finished_time);
    TQ_FIELD(seeding_time);
    TQ_FIELD(added_time);
    TQ_FIELD(completed_time);
    TQ_FIELD(first_completed_time);
    TQ_FIELD(last_seen_complete);
    TQ_FIELD(seed_rank);
    TQ_FIELD(last_scrape);
    TQ_FIELD(has_incoming);
    TQ_FIELD(seed_mode);
    TQ_FIELD(seed_speed_policy);
    TQ_FIELD(file_split);
    TQ_FIELD(download_limit);
    TQ_FIELD(upload_limit);
    TQ_FIELD(tracker_failed);
    TQ_FIELD(tracker_events);
    TQ_FIELD(tracker_replied);
    TQ_TEXT(tracker_error_text);
    TQ_TEXT(tracker_reply_url);
    TQ_FIELD(files_flushed);
    TQ_FIELD(max_tracker_peers);
    TQ_FIELD(outgoing_bt_connections);
    TQ_TEXT(tracker_error_url);
    TQ_FIELD(total_web_downloaded_external);
    TQ_FIELD(total_web_downloaded_vip);
    TQ_FIELD(total_web_downloaded_svip);
    TQ_FIELD(web_download_payload_rate);
    TQ_FIELD(external_download_payload_rate);
    TQ_FIELD(vip_download_payload_rate);
    TQ_FIELD(svip_download_payload_rate);
#undef TQ_FIELD
#undef TQ_TEXT
    return j;
}

}  // namespace TQ
