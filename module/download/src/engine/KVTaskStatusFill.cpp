#include "KVTaskStatusFill.h"

#include <chrono>
#include <cstring>

#include "KeeperThresholds.h"

namespace TQ {

namespace {

constexpr std::chrono::seconds kPollSaveInterval(30);
// The fsync saving for seeds that only sit there. What it may cost is seeding time written late:
// the engine keeps a torrent's seeding time in its resume data, and the keeper's release rules
// read it (6 h, 72 h). So no seeding time those rules depend on is lost to this wait:
// a poll that finds a threshold crossed since the last save saves within kPollSaveInterval, and
// the session's teardown saves every task whose seeding time moved since its file was written
// (KVBTSession::TImpl::SaveMovedSeedingTimes), so a normal exit loses none of it.
constexpr std::chrono::minutes kIdleSaveInterval(10);

// Whether a seeding time of `now` seconds has passed one of the keeper's thresholds that
// `before` had not.
bool CrossedKeeperThreshold(std::int64_t before, std::int64_t now) {
    for (const std::int64_t threshold : {kShortSeedingSeconds, kLongSeedingSeconds}) {
        if (before <= threshold && now > threshold)
            return true;
    }
    return false;
}

template <std::size_t N>
void CopyText(char (&field)[N], const std::string& text) {
    CopyRecordText(field, text.data(), text.size());
}

std::int32_t WholeSeconds(lt::time_duration d) {
    return static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// Kept only in the engine's 1.x-compatible interface, which this build enables.
std::int32_t LastScrape(const lt::torrent_status& st) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return st.last_scrape;
#pragma GCC diagnostic pop
}

// The same; 2.0 no longer tracks the interval per torrent and reports 0 here.
lt::time_duration AnnounceInterval(const lt::torrent_status& st) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return st.announce_interval;
#pragma GCC diagnostic pop
}

}  // namespace

void FillTaskStatusRecord(TaskStatusRecord& r, const lt::torrent_status& st, int download_limit,
                          int upload_limit) {
    std::memset(&r, 0, sizeof r);
    r.state = static_cast<std::int32_t>(st.state);
    r.has_error = st.errc ? 1 : 0;
    if (st.errc)
        CopyText(r.error_text, st.errc.message());
    r.progress = st.progress;
    r.next_announce = WholeSeconds(st.next_announce);
    r.announce_interval = WholeSeconds(AnnounceInterval(st));
    CopyText(r.current_tracker, st.current_tracker);
    r.total_download = st.total_download;
    r.total_upload = st.total_upload;
    r.total_payload_download = st.total_payload_download;
    r.total_payload_upload = st.total_payload_upload;
    r.total_failed_bytes = st.total_failed_bytes;
    r.total_redundant_bytes = st.total_redundant_bytes;
    r.download_rate = static_cast<float>(st.download_rate);
    r.upload_rate = static_cast<float>(st.upload_rate);
    r.download_payload_rate = static_cast<float>(st.download_payload_rate);
    r.upload_payload_rate = static_cast<float>(st.upload_payload_rate);
    r.num_seeds = st.num_seeds;
    r.num_peers = st.num_peers;
    r.num_complete = st.num_complete;
    r.num_incomplete = st.num_incomplete;
    r.list_seeds = st.list_seeds;
    r.list_peers = st.list_peers;
    r.connect_candidates = st.connect_candidates;
    r.num_pieces = st.num_pieces;
    r.total_done = st.total_done;
    r.total_wanted_done = st.total_wanted_done;
    r.total_wanted = st.total_wanted;
    r.distributed_copies = st.distributed_copies;
    r.num_uploads = st.num_uploads;
    r.num_connections = st.num_connections;
    r.uploads_limit = st.uploads_limit;
    r.connections_limit = st.connections_limit;
    r.up_bandwidth_queue = st.up_bandwidth_queue;
    r.down_bandwidth_queue = st.down_bandwidth_queue;
    r.all_time_upload = st.all_time_upload;
    r.all_time_download = st.all_time_download;
    r.active_time = static_cast<std::int32_t>(st.active_duration.count());
    r.finished_time = static_cast<std::int32_t>(st.finished_duration.count());
    r.seeding_time = static_cast<std::int32_t>(st.seeding_duration.count());
    r.added_time = st.added_time;
    r.completed_time = st.completed_time;
    r.last_seen_complete = st.last_seen_complete;
    r.seed_rank = st.seed_rank;
    r.last_scrape = LastScrape(st);
    r.has_incoming = st.has_incoming ? 1 : 0;
    r.seed_mode = (st.flags & lt::torrent_flags::seed_mode) ? 1 : 0;
    r.download_limit = download_limit;
    r.upload_limit = upload_limit;
    r.web_total_download = st.web_total_download;
    r.web_total_payload_download = st.web_total_payload_download;
    r.total_web_downloaded = st.total_web_downloaded;
    r.first_completed_time = st.first_completed_time;
    r.seed_speed_policy = st.seed_speed_policy;
    r.file_split = st.file_split;
    r.files_flushed = st.files_flushed;
    r.outgoing_bt_connections = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(st.outgoing_bt_connections & 0xffffffff));
    r.total_web_downloaded_external = st.total_web_downloaded_external;
    r.total_web_downloaded_vip = st.total_web_downloaded_vip;
    r.total_web_downloaded_svip = st.total_web_downloaded_svip;
    r.web_download_payload_rate = st.web_download_payload_rate;
    r.external_download_payload_rate = st.external_download_payload_rate;
    r.vip_download_payload_rate = st.vip_download_payload_rate;
    r.svip_download_payload_rate = st.svip_download_payload_rate;
}

void FillTaskEventFields(TaskStatusRecord& r, const KVBTTask& task) {
    r.error_kind = task.error_kind;
    r.error_code = task.error_code;
    r.tracker_failed = task.tracker_failed;
    r.tracker_events = task.tracker_events;
    r.tracker_replied = task.tracker_replied != 0 ? 1 : 0;
    CopyText(r.tracker_error_text, task.tracker_error_text);
    CopyText(r.tracker_reply_url, task.tracker_reply_url);
    CopyText(r.tracker_error_url, task.tracker_error_url);
    r.max_tracker_peers = task.max_tracker_peers;
    if (task.error_kind != 0) {
        r.has_error = 1;
        if (task.error_kind == 3 && task.error_code == 0) {
            CopyRecordText(r.error_text, kSeedFilesInvalidText, sizeof kSeedFilesInvalidText - 1);
        }
    }
}

bool PollSaveDue(KVBTTask& task, const lt::torrent_status& st,
                 std::chrono::steady_clock::time_point now) {
    const auto state = static_cast<std::int32_t>(st.state);
    const std::int64_t seeding = st.seeding_duration.count();
    // A seed with no peers stops ticking, and with that stops asking for a save, while its
    // seeding time still runs.
    if (!st.need_save_resume && seeding == task.last_poll_seeding)
        return false;
    const bool moved = st.all_time_upload != task.last_poll_upload ||
                       st.all_time_download != task.last_poll_download ||
                       state != task.last_poll_state || st.num_pieces != task.last_poll_pieces ||
                       CrossedKeeperThreshold(task.last_poll_seeding, seeding);
    const bool first = task.last_poll_save == std::chrono::steady_clock::time_point{};
    const auto since = now - task.last_poll_save;
    if (!first && (since < kPollSaveInterval || (!moved && since < kIdleSaveInterval)))
        return false;
    task.last_poll_save = now;
    task.last_poll_upload = st.all_time_upload;
    task.last_poll_download = st.all_time_download;
    task.last_poll_state = state;
    task.last_poll_pieces = st.num_pieces;
    task.last_poll_seeding = seeding;
    return true;
}

bool FillTaskRecord(TaskStatusRecord& record, const lt::torrent_status& st, KVBTTask& task,
                    std::chrono::steady_clock::time_point now) {
    FillTaskStatusRecord(record, st, st.download_limit, st.upload_limit);
    FillTaskEventFields(record, task);
    return PollSaveDue(task, st, now);
}

}  // namespace TQ
