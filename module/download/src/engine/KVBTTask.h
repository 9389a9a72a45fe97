// One download task: the engine torrent, the parameters it was added with and the facts gathered
// from engine events. Event fields are written by the event handler under the session lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <libtorrent/torrent_handle.hpp>

#include "kvdlservice.pb.h"

namespace TQ {

struct KVBTTask {
    std::string key;
    lt::torrent_handle handle;
    ORBIVEX_NAMESPACE::KVTaskParam param;
    std::uint8_t error_kind = 0;
    std::int32_t error_code = 0;
    std::uint8_t stop_requested = 0;
    std::uint8_t tracker_failed = 0;
    std::int32_t tracker_events = 0;
    std::int32_t tracker_replied = 0;
    std::string tracker_error_text;
    std::string tracker_error_url;
    std::string tracker_reply_url;
    std::uint32_t max_tracker_peers = 0;
    ORBIVEX_NAMESPACE::KVTaskCommand_StopOption stop_option;
    // A graceful stop waits in stopping for this torrent's next resume-data event.
    bool awaiting_resume = false;
    // Last time a status poll asked for resume data (the engine marks active torrents dirty on
    // every tick, so polls are rate-limited), and what the torrent had transferred then.
    std::chrono::steady_clock::time_point last_poll_save{};
    std::int64_t last_poll_upload = -1;
    std::int64_t last_poll_download = -1;
    std::int32_t last_poll_state = -1;
    std::int32_t last_poll_pieces = -1;
    std::int64_t last_poll_seeding = -1;
    // Seeding time (seconds) in the task's resume file as last written; teardown saves the
    // task again when the engine's has moved past it.
    std::int64_t saved_seeding_time = 0;
    // Teardown asked for this task's resume data and waits for it.
    bool exit_save_pending = false;
};

}  // namespace TQ
