/*
 * Tests the KVFrameWorkStat reporter from queue to wire. The fixture points it at a local
 * StatReceiver through environment variables; records enter with AddRequest and leave either on
 * the calling thread (UploadNow, FlushAtExit) or on a worker, started by UploadInBackground or by
 * a fifth queued record. The tests then decode the bodies the receiver kept and compare their
 * records. After a synchronous upload the requests can be read at once; after a background one the
 * test must first wait for them, and for the worker to stop where the next step needs it idle.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <thread>

#include "FakeMachineFacts.h"
#include "KVFrameWorkStat.h"
#include "KVJsonReader.h"
#include "Net.h"
#include "StatReceiver.h"
#include "TempDir.h"
#include "common/ScopedEnv.h"

namespace TQ {
namespace {

constexpr char kStatKey[] = "stat key for tests";

class FrameWorkStatTest : public ::testing::Test {
protected:
    // The records of one upload, read with the receiver's own decoder.
    KVJsonValue Batch(const testing::StatReceiver::Request& req) {
        // The checks here are EXPECT, since gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns one. A body that fails to decode is therefore
        // reported, and the caller goes on with whatever batch holds.
        std::string json;
        EXPECT_TRUE(testing::OpenStatBody(req.body, kStatKey, json)) << req.body;
        KVJsonValue batch;
        EXPECT_TRUE(KVJsonReader::Parse(json, batch)) << json;
        EXPECT_TRUE(batch.IsArray()) << json;
        return batch;
    }

    // The order of these members matters. The receiver must exist before server_ can take its URL,
    // and stat_ comes last so that it is built with all the variables set. Destruction runs in
    // reverse, so the reporter is gone before the receiver and the settings it may still need.
    testing::TempDir home_{"stat"};
    testing::ScopedEnv config_{"XDG_CONFIG_HOME", home_.path()};
    testing::ScopedEnv key_{"RERERIDAZE_STAT_KEY", kStatKey};
    testing::StatReceiver receiver_;
    testing::ScopedEnv server_{"RERERIDAZE_STAT_SERVER", receiver_.BaseUrl()};
    KVFrameWorkStat stat_{"ProductS", testing::MakeFacts()};
};

TEST_F(FrameWorkStatTest, BackgroundUploadOfOneRecord) {
    // Taken before the record is made. Both the time in the URL and the one in the record are
    // compared with it, with 300 seconds allowed either way.
    std::int64_t before = std::time(nullptr);
    stat_.AddRequest("hold_seed.php", "status=1&hash=ab", "");
    stat_.UploadInBackground();
    ASSERT_TRUE(receiver_.WaitForRequests(1));
    // The request has arrived, but the worker may still be handling the answer, so its end is
    // waited for separately.
    ASSERT_TRUE(
        testing::WaitUntil([&] { return !stat_.IsTaskThreadRunning(); }, std::chrono::seconds(10)));
    auto requests = receiver_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    std::smatch m;
    // regex_match must cover the whole target, so an extra parameter would fail here. The matches
    // in m point into the string they came from, which stays alive in requests.
    ASSERT_TRUE(std::regex_match(requests[0].target, m,
                                 std::regex(R"(/box\.stat\?soft=1\.1\.1\.117&localtime=(-?\d+))")))
        << requests[0].target;
    EXPECT_NEAR(std::stoll(m[1]), before, 300);

    KVJsonValue batch = Batch(requests[0]);
    ASSERT_EQ(batch.Size(), 1u);
    KVJsonValue record = batch.At(0);
    EXPECT_EQ(record.Get("url").AsString(), "hold_seed.php");
    EXPECT_EQ(record.Get("params").AsString(), stat_.GetCommonParams() + "&status=1&hash=ab");
    EXPECT_TRUE(record.Get("localtime").IsInt());
    EXPECT_NEAR(record.Get("localtime").AsInt(), before, 300);
    // With an empty third argument the member is missing altogether, which differs from being
    // there with a null value.
    EXPECT_FALSE(record.Has("post"));
}

TEST_F(FrameWorkStatTest, FifthRecordStartsTheUploadOfAllFive) {
    // Records n=0 to n=3 stay below the threshold of five, so no worker may run after any of these
    // four calls.
    for (int i = 0; i < 4; ++i) {
        stat_.AddRequest("hold_seed.php", "n=" + std::to_string(i), "");
        EXPECT_FALSE(stat_.IsTaskThreadRunning()) << i;
    }
    // Give a wrongly started worker the time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(receiver_.Requests().empty());

    stat_.AddRequest("hold_seed.php", "n=4", "");
    ASSERT_TRUE(receiver_.WaitForRequests(1));
    KVJsonValue batch = Batch(receiver_.Requests()[0]);
    // One request carries all five, in the order they were added: index i holds n=i.
    ASSERT_EQ(batch.Size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(batch.At(i).Get("params").AsString(),
                  stat_.GetCommonParams() + "&n=" + std::to_string(i));
    }
    // The count starts again: four more records stay queued.
    ASSERT_TRUE(
        testing::WaitUntil([&] { return !stat_.IsTaskThreadRunning(); }, std::chrono::seconds(10)));
    // The wait above is needed for the check after this loop, which would otherwise see the first
    // worker still running.
    for (int i = 0; i < 4; ++i)
        stat_.AddRequest("hold_seed.php", "m", "");
    EXPECT_FALSE(stat_.IsTaskThreadRunning());
    EXPECT_EQ(receiver_.Requests().size(), 1u);
}

// The common parameters and the record's own are joined by exactly one '&': an empty query adds
// none, "&x=1" keeps its own, and "y=2" gets one put in front.
TEST_F(FrameWorkStatTest, QueryJoining) {
    stat_.AddRequest("a.php", "", "");
    stat_.AddRequest("b.php", "&x=1", "");
    stat_.AddRequest("c.php", "y=2", "");
    ASSERT_TRUE(stat_.UploadNow());
    auto requests = receiver_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    KVJsonValue batch = Batch(requests[0]);
    ASSERT_EQ(batch.Size(), 3u);
    const std::string common = stat_.GetCommonParams();
    EXPECT_EQ(batch.At(0).Get("params").AsString(), common);
    EXPECT_EQ(batch.At(1).Get("params").AsString(), common + "&x=1");
    EXPECT_EQ(batch.At(2).Get("params").AsString(), common + "&y=2");
    EXPECT_EQ(batch.At(2).Get("url").AsString(), "c.php");
}

TEST_F(FrameWorkStatTest, PostBodyIsStoredParsed) {
    stat_.AddRequest("p.php", "", R"({"k":[1,"two"]})");
    stat_.AddRequest("p.php", "", "{not json");
    stat_.AddRequest("p.php", "", "");
    ASSERT_TRUE(stat_.UploadNow());
    ASSERT_EQ(receiver_.Requests().size(), 1u);
    KVJsonValue batch = Batch(receiver_.Requests()[0]);
    ASSERT_EQ(batch.Size(), 3u);
    // The body is stored as JSON values rather than as a string, so k can be indexed: element 1 of
    // [1,"two"] is "two".
    KVJsonValue post = batch.At(0).Get("post");
    ASSERT_TRUE(post.IsObject());
    EXPECT_EQ(post.Get("k").At(1).AsString(), "two");
    EXPECT_TRUE(batch.At(1).Has("post"));
    // Text that does not parse still leaves its mark as a null member, so it can be told from the
    // third record, which had no body.
    EXPECT_TRUE(batch.At(1).Get("post").IsNull());
    EXPECT_FALSE(batch.At(2).Has("post"));
}

TEST_F(FrameWorkStatTest, ThreeFailedUploadsDropTheBatch) {
    // One UploadNow makes up to three attempts, so three failures use up the whole call.
    receiver_.FailNext(3);
    stat_.AddRequest("hold_seed.php", "first", "");
    EXPECT_FALSE(stat_.UploadNow());
    auto requests = receiver_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& req : requests) {
        // A retry sends the same bytes again, so the receiver can compare the attempts directly.
        EXPECT_EQ(req.body, requests[0].body);
        EXPECT_EQ(Batch(req).Size(), 1u);
    }
    // False is the answer both for a failed upload and for an empty queue. The unchanged request
    // count below shows which one this is.
    EXPECT_FALSE(stat_.UploadNow());  // nothing left to send
    EXPECT_EQ(receiver_.Requests().size(), 3u);

    stat_.AddRequest("hold_seed.php", "second", "");
    ASSERT_TRUE(stat_.UploadNow());
    requests = receiver_.Requests();
    ASSERT_EQ(requests.size(), 4u);
    // Index 3 is the fourth request overall, after the three failed ones. Its single record shows
    // that "first" was not put back in the queue.
    KVJsonValue batch = Batch(requests[3]);
    ASSERT_EQ(batch.Size(), 1u);
    EXPECT_EQ(batch.At(0).Get("params").AsString(), stat_.GetCommonParams() + "&second");
}

TEST_F(FrameWorkStatTest, ThirdAttemptMaySucceed) {
    // Two answers with 503 leave the last of the three attempts to succeed, so the call returns
    // true after three requests.
    receiver_.FailNext(2, 503);
    stat_.AddRequest("hold_seed.php", "q", "");
    EXPECT_TRUE(stat_.UploadNow());
    EXPECT_EQ(receiver_.Requests().size(), 3u);
}

TEST_F(FrameWorkStatTest, BackgroundFailuresAlsoDropTheBatch) {
    receiver_.FailNext(3);
    stat_.AddRequest("hold_seed.php", "lost", "");
    stat_.UploadInBackground();
    ASSERT_TRUE(receiver_.WaitForRequests(3));
    ASSERT_TRUE(
        testing::WaitUntil([&] { return !stat_.IsTaskThreadRunning(); }, std::chrono::seconds(10)));
    // Queued only once the worker is idle, so that "kept" cannot get mixed up with the end of the
    // failed upload. The wait for 4 below counts the three failed requests too.
    stat_.AddRequest("hold_seed.php", "kept", "");
    stat_.UploadInBackground();
    ASSERT_TRUE(receiver_.WaitForRequests(4));
    KVJsonValue batch = Batch(receiver_.Requests()[3]);
    ASSERT_EQ(batch.Size(), 1u);
    EXPECT_EQ(batch.At(0).Get("params").AsString(), stat_.GetCommonParams() + "&kept");
}

// A record queued while the worker uploads is sent by a following work item, in its own batch.
TEST_F(FrameWorkStatTest, RecordQueuedDuringAnUploadIsSentNext) {
    receiver_.Hold(true);
    stat_.AddRequest("hold_seed.php", "during=0", "");
    stat_.UploadInBackground();
    ASSERT_TRUE(receiver_.WaitForRequests(1));
    // Added only after the first request has arrived: by then that batch is closed. Any earlier,
    // both records could travel in one batch.
    stat_.AddRequest("hold_seed.php", "during=1", "");
    stat_.UploadInBackground();
    // Only now may the first upload finish, so the second request can arrive.
    receiver_.Hold(false);
    ASSERT_TRUE(receiver_.WaitForRequests(2));
    auto requests = receiver_.Requests();
    KVJsonValue second = Batch(requests[1]);
    ASSERT_EQ(second.Size(), 1u);
    EXPECT_EQ(second.At(0).Get("params").AsString(), stat_.GetCommonParams() + "&during=1");
    EXPECT_EQ(Batch(requests[0]).Size(), 1u);
    ASSERT_TRUE(
        testing::WaitUntil([&] { return !stat_.IsTaskThreadRunning(); }, std::chrono::seconds(10)));
}

TEST_F(FrameWorkStatTest, NothingQueuedSendsNothing) {
    std::string text;
    EXPECT_FALSE(stat_.TakeBatch(text));
    EXPECT_FALSE(stat_.UploadNow());
    // The flag is read straight after this call, with no wait, because an empty queue should give
    // a worker nothing to start for.
    stat_.UploadInBackground();
    EXPECT_FALSE(stat_.IsTaskThreadRunning());
    EXPECT_TRUE(receiver_.Requests().empty());
}

TEST_F(FrameWorkStatTest, FlushAtExitSendsOnTheCallingThread) {
    stat_.AddRequest("hold_seed.php", "bye", "");
    stat_.FlushAtExit();
    // There is no wait before this check: it holds only if the upload is complete when FlushAtExit
    // returns.
    ASSERT_EQ(receiver_.Requests().size(), 1u);
    EXPECT_EQ(Batch(receiver_.Requests()[0]).Size(), 1u);
}

TEST_F(FrameWorkStatTest, QueuedBackgroundWorkFinishesBeforeDestruction) {
    {
        // A reporter of its own, since its destructor is what is tested. The fixture's stat_
        // queues nothing here, so the one request counted after the block must come from this
        // object, and must have been sent before the destructor returned.
        KVFrameWorkStat stat("ProductS", testing::MakeFacts());
        stat.AddRequest("hold_seed.php", "last", "");
        stat.UploadInBackground();
    }
    EXPECT_EQ(receiver_.Requests().size(), 1u);
}

// Uses no fixture, because that would start a receiver and point the reporter at it.
TEST(FrameWorkStatNoServer, UploadFailsWithoutAServer) {
    testing::TempDir home("stat");
    testing::ScopedEnv config("XDG_CONFIG_HOME", home.path());
    testing::ScopedEnv server("RERERIDAZE_STAT_SERVER", "");
    KVFrameWorkStat stat("ProductS", testing::MakeFacts());
    stat.AddRequest("hold_seed.php", "x", "");
    EXPECT_FALSE(stat.UploadNow());
    // With start position 0, rfind can match only at the beginning, so a result of 0 means that
    // the URL starts with this text.
    EXPECT_EQ(KVFrameWorkStat::UploadUrl().rfind("/box.stat?soft=1.1.1.117&localtime=", 0), 0u);
}

// Seeding mode queues its reports and the exit path uploads them, each through GetInstance():
// both must reach the one queue. (No other test of this binary touches the process-wide reporter,
// so it is first built here, under the fixture's configuration.)
TEST_F(FrameWorkStatTest, RecordsQueuedByOneUserAreSentByAnother) {
    KVFrameWorkStat::GetInstance().AddRequest("hold_seed.php", "status=1", "");
    KVFrameWorkStat::GetInstance().AddRequest("hold_seed.php", "status=4", "");
    ASSERT_TRUE(KVFrameWorkStat::GetInstance().UploadNow());
    auto requests = receiver_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    KVJsonValue batch = Batch(requests[0]);
    ASSERT_EQ(batch.Size(), 2u);
    // Read from the instance that queued the records, not from the fixture's stat_.
    const std::string common = KVFrameWorkStat::GetInstance().GetCommonParams();
    EXPECT_EQ(batch.At(0).Get("params").AsString(), common + "&status=1");
    EXPECT_EQ(batch.At(1).Get("params").AsString(), common + "&status=4");
    EXPECT_FALSE(KVFrameWorkStat::GetInstance().UploadNow()) << "the queue is empty again";
}

}  // namespace
}  // namespace TQ
