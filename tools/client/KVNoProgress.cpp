/*
 * Turns one status record into sentences saying why a task stands still. NoProgressReasons tests
 * the causes from the most decisive down: error, pause, completion or incoming data, file check,
 * then peers and trackers; an earlier match ends the search. A pause can't be read from one
 * record, so the caller is expected to filter with MayBePaused, take a second record and compare
 * the two with ActiveTimeStood before passing the flag in.
 */
#include "KVNoProgress.h"

#include <cstring>

namespace TQ {
namespace {

template <std::size_t N>
std::string Text(const char (&field)[N]) {
    // strnlen stops at the field's end, so a text filling all N bytes needs no terminator.
    return std::string(field, strnlen(field, N));
}

constexpr std::int32_t kCheckingFiles = 1;
constexpr std::int32_t kFinished = 4;
constexpr std::int32_t kSeeding = 5;
constexpr std::int32_t kCheckingResumeData = 7;

bool Checking(const TaskStatusRecord& r) {
    return r.state == kCheckingFiles || r.state == kCheckingResumeData;
}

bool Complete(const TaskStatusRecord& r) {
    return r.state == kFinished || r.state == kSeeding || r.progress >= 1.0f;
}

std::string ErrorReason(const TaskStatusRecord& r) {
    std::string text = Text(r.error_text);
    if (text.empty())
        text = "no text";
    const std::string code = ", code " + std::to_string(r.error_code);
    // Kind 1 with code 28 and text "full" reads "error (system, code 28): full"; the last two
    // forms leave the code out.
    switch (r.error_kind) {
        case 1:
            return "error (system" + code + "): " + text;
        case 2:
            return "error (engine" + code + "): " + text;
        case 3:
            return "error (seed files): " + text;
        default:
            return "error: " + text;
    }
}

}  // namespace

std::vector<std::string> NoProgressReasons(const TaskStatusRecord& r, bool paused,
                                           const std::string& key) {
    // An error stops the task by itself, so it is the whole story.
    if (r.has_error)
        return {ErrorReason(r)};
    if (paused)
        return {"paused: 'rereridaze-cli resume " + key + "' starts it"};
    if (Complete(r) || r.download_payload_rate > 0)
        return {};
    if (Checking(r))
        return {"checking its files on disk first"};

    std::vector<std::string> reasons;
    const bool tracker_down = r.tracker_failed != 0 && r.tracker_replied == 0;
    const std::string tracker = Text(r.current_tracker);
    // Once peers are known, tracker trouble is not reported: 12 listed and 0 connected gives one
    // reason, while a connected peer gives an empty list.
    if (r.num_peers > 0 || r.list_peers > 0) {
        if (r.num_peers == 0)
            reasons.push_back("none of the " + std::to_string(r.list_peers) +
                              " known peers is connected");
        return reasons;
    }
    if (tracker_down)
        reasons.push_back("tracker error: " + Text(r.tracker_error_url) + ": " +
                          Text(r.tracker_error_text));
    if (!tracker.empty())
        reasons.push_back("no peer is known: the tracker " + tracker + " lists none");
    else if (tracker_down)
        reasons.push_back("no peer is known");
    else
        reasons.push_back(
            "no tracker has answered and no peer is known: the task may have no tracker "
            "(see 'rereridaze-cli help add')");
    return reasons;
}

bool MayBePaused(const TaskStatusRecord& r) {
    // A complete task is not waiting for anything; it is not worth a second look.
    return !Complete(r) && r.num_connections == 0 && r.next_announce == 0 &&
           r.download_payload_rate == 0 && r.upload_payload_rate == 0;
}

bool ActiveTimeStood(const TaskStatusRecord& before, const TaskStatusRecord& after,
                     std::chrono::milliseconds apart) {
    // Looks less than 1100 ms apart give false, since a whole-second counter may not have ticked
    // between them.
    return apart >= kPausedCheckGap && after.active_time == before.active_time;
}

}  // namespace TQ
