// What status and watch say about a task that makes no progress, from its record alone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KVNoProgress.h"

namespace {

using Reasons = std::vector<std::string>;
using TQ::TaskStatusRecord;

// N is deduced from the array, so a plain pointer does not compile here. At most N - 1 characters
// are copied and the last byte is left untouched, so the text is terminated only because the
// record was zeroed first; longer text is cut.
template <std::size_t N>
void SetText(char (&field)[N], const char* text) {
    std::strncpy(field, text, N - 1);
}

// A downloading task at 0 % with nothing known: what the engine reports for a task that has
// neither tracker nor peer.
TaskStatusRecord Stalled() {
    // The braces zero every field, which SetText relies on and which leaves the error, tracker and
    // rate fields unset for the cases to fill in.
    TaskStatusRecord r{};
    r.state = 3;
    // -1 stands for a count that is not known, as opposed to a known count of 0.
    r.num_complete = -1;
    r.num_incomplete = -1;
    r.active_time = 12;
    return r;
}

TEST(NoProgress, ReasonsFromTheRecord) {
    const struct {
        const char* what;
        // Changes a fresh stalled record, so each case spells out only what sets it apart.
        std::function<void(TaskStatusRecord&)> set;
        // Handed to the function separately, because the record has no field for it in these
        // cases.
        bool paused;
        Reasons reasons;
    } cases[] = {
        {"no tracker and no peer",
         [](TaskStatusRecord&) {},
         false,
         {"no tracker has answered and no peer is known: the task may have no tracker (see "
          "'rereridaze-cli help add')"}},
        {"a tracker that answered without peers",
         [](TaskStatusRecord& r) { SetText(r.current_tracker, "http://t/announce"); },
         false,
         {"no peer is known: the tracker http://t/announce lists none"}},
        {"a tracker error",
         [](TaskStatusRecord& r) {
             // The failure flag, address and text go together: the expected line is built from the
             // last two, and the missing peers follow as a second reason.
             r.tracker_failed = 1;
             SetText(r.tracker_error_url, "http://t/announce");
             SetText(r.tracker_error_text, "win:111 http:0 Connection refused");
         },
         false,
         {"tracker error: http://t/announce: win:111 http:0 Connection refused",
          "no peer is known"}},
        {"a tracker that failed once and answered since",
         [](TaskStatusRecord& r) {
             r.tracker_failed = 1;
             // The failure flag is still set here; the reply flag beside it is what turns the
             // expected text from a tracker error into a tracker that lists no peers.
             r.tracker_replied = 1;
             SetText(r.current_tracker, "http://t/announce");
         },
         false,
         {"no peer is known: the tracker http://t/announce lists none"}},
        {"known peers, none connected",
         [](TaskStatusRecord& r) { r.list_peers = 3; },
         false,
         {"none of the 3 known peers is connected"}},
        {"connected peers that send nothing: nothing to tell",
         [](TaskStatusRecord& r) { r.num_peers = 2; },
         false,
         {}},
        {"paused",
         [](TaskStatusRecord&) {},
         true,
         {"paused: 'rereridaze-cli resume KEY' starts it"}},
        {"a system error says its kind and code and outweighs the rest",
         [](TaskStatusRecord& r) {
             // This case also passes paused as true, yet the error is the only reason expected, so
             // the hint about resuming must not appear.
             r.has_error = 1;
             r.error_kind = 1;
             r.error_code = 13;
             SetText(r.error_text, "Permission denied");
         },
         true,
         {"error (system, code 13): Permission denied"}},
        {"an engine error",
         [](TaskStatusRecord& r) {
             r.has_error = 1;
             r.error_kind = 2;
             r.error_code = 20;
             SetText(r.error_text, "torrent file collides");
         },
         false,
         {"error (engine, code 20): torrent file collides"}},
        {"seed files",
         [](TaskStatusRecord& r) {
             r.has_error = 1;
             // No code is set for this kind, and the expected text shows none, unlike the system
             // and engine errors above.
             r.error_kind = 3;
             SetText(r.error_text, "the file(s) of seed is invalid");
         },
         false,
         {"error (seed files): the file(s) of seed is invalid"}},
        {"an error without kind or text",
         [](TaskStatusRecord& r) { r.has_error = 1; },
         false,
         {"error: no text"}},
        {"checking",
         [](TaskStatusRecord& r) { r.state = 1; },
         false,
         {"checking its files on disk first"}},
        {"receiving data", [](TaskStatusRecord& r) { r.download_payload_rate = 1000; }, false, {}},
        {"finished", [](TaskStatusRecord& r) { r.state = 4; }, false, {}},
        {"seeding", [](TaskStatusRecord& r) { r.state = 5; }, false, {}},
        {"complete", [](TaskStatusRecord& r) { r.progress = 1.0f; }, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TaskStatusRecord r = Stalled();
        c.set(r);
        // Compares whole lists, so the order of the reasons counts as well as their text. "KEY" is
        // the task key that the resume hint repeats.
        EXPECT_EQ(TQ::NoProgressReasons(r, c.paused, "KEY"), c.reasons);
    }
}

TEST(NoProgress, PausedIsAnActiveTimeThatStandsStill) {
    TaskStatusRecord before = Stalled();
    // The stalled record has to pass this first look; the loop at the end of the test builds on
    // it.
    EXPECT_TRUE(TQ::MayBePaused(before));
    TaskStatusRecord after = before;
    // Both records hold the same active time, 12, and the third argument is the time between them,
    // here exactly the smallest gap that is enough.
    EXPECT_TRUE(TQ::ActiveTimeStood(before, after, TQ::kPausedCheckGap));
    // too close together to tell
    EXPECT_FALSE(TQ::ActiveTimeStood(before, after, TQ::kPausedCheckGap / 2));
    // 12 becomes 13, so the task was running in between, even though the gap is long enough.
    after.active_time += 1;
    EXPECT_FALSE(TQ::ActiveTimeStood(before, after, TQ::kPausedCheckGap));

    // A task with a connection, an announce ahead or data moving needs no second look...
    const std::function<void(TaskStatusRecord&)> running[] = {
        [](TaskStatusRecord& r) { r.num_connections = 1; },
        [](TaskStatusRecord& r) { r.next_announce = 1800; },
        [](TaskStatusRecord& r) { r.download_payload_rate = 1; },
        [](TaskStatusRecord& r) { r.upload_payload_rate = 1; },
        // nor does a complete one
        [](TaskStatusRecord& r) { r.state = 5; },
        [](TaskStatusRecord& r) { r.progress = 1.0f; },
    };
    for (const auto& set : running) {
        // Starts again from the record that was accepted above, so the single change made to it
        // must be what rules a pause out.
        TaskStatusRecord r = Stalled();
        set(r);
        EXPECT_FALSE(TQ::MayBePaused(r));
    }
}

}  // namespace
