/*
 * Checks KVSecretDownload::DownloadToBuffer by posting to a local StatReceiver: what is sent, how
 * much of the answer is kept, which statuses count as success and which URLs fail. The calls go
 * through Post, which also checks the reported size each time.
 */
#include <gtest/gtest.h>

#include <string>

#include "KVSecretDownload.h"
#include "Net.h"
#include "StatReceiver.h"

namespace TQ {
namespace {

bool Post(const std::string& url, const std::string& body, std::string& response,
          std::size_t max_size = 4194304) {
    // A value that the call has to overwrite: with the length of the response on success, with 0
    // on failure.
    std::size_t size = 12345;
    bool ok =
        KVSecretDownload::DownloadToBuffer(KVKeyTypes::kStat, url, body, response, size, max_size);
    EXPECT_EQ(size, ok ? response.size() : 0u);
    return ok;
}

TEST(DownloadToBuffer, PostsTheBodyAndKeepsTheAnswer) {
    testing::StatReceiver receiver;
    receiver.SetResponse(200, "accepted");
    const std::string body(100000, 'b');  // large enough that curl would ask to continue
    std::string response;
    ASSERT_TRUE(Post(receiver.BaseUrl() + "/box.stat?x=1", body, response));
    EXPECT_EQ(response, "accepted");
    auto requests = receiver.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/box.stat?x=1");
    EXPECT_EQ(requests[0].body, body);
}

TEST(DownloadToBuffer, ResponseIsCutAtTheLimit) {
    testing::StatReceiver receiver;
    receiver.SetResponse(200, std::string(5000, 'r'));
    std::string response;
    // Reaching the limit is not an error: of 5000 bytes the first 10 are kept and the call
    // succeeds. A limit of 0 gives success with an empty response.
    ASSERT_TRUE(Post(receiver.BaseUrl() + "/", "b", response, 10));
    EXPECT_EQ(response, std::string(10, 'r'));
    ASSERT_TRUE(Post(receiver.BaseUrl() + "/", "b", response, 0));
    EXPECT_EQ(response, "");
}

TEST(DownloadToBuffer, OnlyTwoHundredsSucceed) {
    testing::StatReceiver receiver;
    struct Case {
        unsigned status;
        bool ok;
    };
    // 299 and 302 sit on either side of the success range. The 302 also names a target on the same
    // receiver, so a followed redirect would show up there as "/moved".
    const Case cases[] = {{200, true},  {204, true},  {299, true},
                          {302, false}, {404, false}, {500, false}};
    for (const auto& c : cases) {
        receiver.SetResponse(c.status, "", c.status == 302 ? receiver.BaseUrl() + "/moved" : "");
        std::string response;
        EXPECT_EQ(Post(receiver.BaseUrl() + "/", "b", response), c.ok) << c.status;
    }
    // The redirect was not followed.
    for (const auto& req : receiver.Requests())
        EXPECT_EQ(req.target, "/");
}

TEST(DownloadToBuffer, FailsWithoutAnHttpServer) {
    std::string response;
    // A free port has no listener, so the connection is refused.
    uint16_t closed = testing::FreeTcpPort();
    EXPECT_FALSE(Post("http://127.0.0.1:" + std::to_string(closed) + "/", "b", response));
    // These have no host or a scheme other than HTTP, and must fail even though libcurl can handle
    // file and ftp.
    for (const char* url : {"", "/box.stat?soft=1", "file:///etc/hostname", "ftp://127.0.0.1/"}) {
        EXPECT_FALSE(Post(url, "b", response)) << url;
    }
}

}  // namespace
}  // namespace TQ
