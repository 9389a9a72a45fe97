// The framing state machine of one control connection, fed byte sequences directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "KVIpcClientContext.h"
#include "ipc_test_frames.h"

namespace {

using TQ::KVBuffer;
using TQ::KVIpcClientContext;
using Next = KVIpcClientContext::Next;
using ipc_test::Frame;
using ipc_test::GetLe32;

// A copy of one request, taken during dispatch because the context releases its body buffer once
// the request is done.
struct Seen {
    std::u16string method;
    std::uint32_t tag;
    std::uint32_t flags;
    std::string body;
};

// Records each dispatched request and answers it with `reply_for(request body)`.
class FramingTest : public ::testing::Test {
protected:
    KVIpcClientContext ctx;
    std::vector<Seen> seen;
    std::string reply_body = "reply";
    bool fail_dispatch = false;
    // Everything the connection sent, with every send completing fully.
    std::string sent;

    KVIpcClientContext::Dispatch dispatch = [this](KVIpcClientContext& c, KVBuffer<char>& reply) {
        // Data() may be null when there is no body, and std::string must not be built from a null
        // pointer, hence the "" fallback.
        seen.push_back({c.Method(), c.Tag(), c.Flags(),
                        std::string(c.Body().Data() ? c.Body().Data() : "", c.Body().Size())});
        // Returning false makes the context close the connection. The request has already been
        // recorded, so tests can still see that it ran.
        if (fail_dispatch)
            return false;
        // Resize only provides capacity; SetSize below sets the length that is sent. SetSize
        // cannot go past the capacity, so the order matters.
        reply.Resize(static_cast<std::uint32_t>(reply_body.size()));
        if (!reply_body.empty())
            std::memcpy(reply.Data(), reply_body.data(), reply_body.size());
        reply.SetSize(static_cast<std::uint32_t>(reply_body.size()));
        return true;
    };

    // Plays the part of a completed socket read: the bytes are placed in io_buffer and the context
    // is told how many arrived. Any replies are then drained, so the result is the state after all
    // sending.
    Next Receive(const std::string& bytes) {
        EXPECT_LE(bytes.size(), KVIpcClientContext::kIoBufferSize);
        std::memcpy(ctx.io_buffer, bytes.data(), bytes.size());
        return Drain(ctx.OnReceived(bytes.size(), dispatch));
    }

    // Completes every send in full until the connection wants to receive again.
    Next Drain(Next next) {
        // OnSent may continue the same reply, or go on to requests still held from the last read
        // and produce a new one, so a single call can collect several replies.
        while (next == Next::kSend) {
            // A send of zero bytes would make no progress and keep this loop going.
            EXPECT_GT(ctx.io_bytes, 0u);
            EXPECT_LE(ctx.io_bytes, KVIpcClientContext::kIoBufferSize);
            sent.append(ctx.io_buffer, ctx.io_bytes);
            next = ctx.OnSent(ctx.io_bytes, dispatch);
        }
        return next;
    }
};

// Widens byte by byte, which is correct for the ASCII names used here.
std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

TEST_F(FramingTest, WholeRequestInOneSegmentIsAnsweredAtOnce) {
    Frame f;
    f.tag = 42;
    f.body = "payload";
    EXPECT_EQ(Receive(f.Bytes()), Next::kRecv);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, u"ExecCommand");
    EXPECT_EQ(seen[0].tag, 42u);
    EXPECT_EQ(seen[0].body, "payload");
    ASSERT_EQ(sent.size(), 528u + reply_body.size());
    EXPECT_EQ(sent.substr(528), reply_body);
    // Back at the start of a header with the body memory released: the context is ready for the
    // next frame and holds nothing from this one.
    EXPECT_EQ(ctx.header_pos, 0u);
    EXPECT_EQ(ctx.body.Capacity(), 0u);
}

TEST_F(FramingTest, ReplyHeaderIsTheFullRegionWithRequestFieldsKept) {
    Frame f;
    f.method = "ExecTaskCommand";
    f.tag = 7;
    // 48 bytes are just enough for the 16 bytes of fixed fields, 30 bytes of name and a two-byte
    // terminator. The reply still carries the full 528-byte header.
    f.header_size = 48;
    reply_body = std::string(10, 'r');
    Receive(f.Bytes());
    ASSERT_EQ(sent.size(), 538u);
    EXPECT_EQ(GetLe32(sent, 0), 528u);
    // The flags field is 2 in a reply; the size and flags change while the tag and name are
    // echoed.
    EXPECT_EQ(GetLe32(sent, 4), 2u);
    EXPECT_EQ(GetLe32(sent, 8), 10u);
    EXPECT_EQ(GetLe32(sent, 12), 7u);
    std::string name;
    for (char c : std::string("ExecTaskCommand"))
        name += std::string{c, '\0'};
    EXPECT_EQ(sent.substr(16, name.size()), name);
    // What follows the name, 528 - 16 - 30 = 482 bytes, must be zero and not left over from
    // earlier data.
    EXPECT_EQ(sent.substr(16 + name.size(), 528 - 16 - name.size()),
              std::string(528 - 16 - name.size(), '\0'));
}

TEST_F(FramingTest, EverySplitPointGivesTheSameRequest) {
    Frame f;
    f.tag = 9;
    f.body = "0123456789";
    const std::string bytes = f.Bytes();
    // Starts at 1 and stops before the full size so that both parts are non-empty; a zero-byte
    // receive gives kNone instead of kRecv.
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
        KVIpcClientContext fresh;
        std::vector<Seen> got;
        auto record = [&](KVIpcClientContext& c, KVBuffer<char>&) {
            got.push_back(
                {c.Method(), c.Tag(), c.Flags(), std::string(c.Body().Data(), c.Body().Size())});
            return true;
        };
        std::memcpy(fresh.io_buffer, bytes.data(), cut);
        // Even with only the last byte missing, nothing may be dispatched yet.
        EXPECT_EQ(fresh.OnReceived(cut, record), Next::kRecv) << cut;
        EXPECT_TRUE(got.empty()) << cut;
        std::memcpy(fresh.io_buffer, bytes.data() + cut, bytes.size() - cut);
        EXPECT_EQ(fresh.OnReceived(bytes.size() - cut, record), Next::kSend) << cut;
        ASSERT_EQ(got.size(), 1u) << cut;
        EXPECT_EQ(got[0].method, u"ExecCommand") << cut;
        EXPECT_EQ(got[0].tag, 9u) << cut;
        EXPECT_EQ(got[0].body, f.body) << cut;
    }
}

TEST_F(FramingTest, NoReplyRequestsInOneSegmentRunInOrder) {
    Frame a, b, c;
    a.flags = b.flags = 0;
    a.body = "first";
    b.body = "second";
    b.method = "ExecTaskCommand";
    c.body = "third";
    // Neither request wants a reply, so one OnReceived call runs both and returns to receiving
    // without passing through kSend.
    EXPECT_EQ(Receive(a.Bytes() + b.Bytes()), Next::kRecv);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, "first");
    EXPECT_EQ(seen[1].body, "second");
    EXPECT_EQ(seen[1].method, u"ExecTaskCommand");
    EXPECT_TRUE(sent.empty());
    // The connection goes on serving.
    Receive(c.Bytes());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(sent.size(), 528u + reply_body.size());
}

TEST_F(FramingTest, BytesBehindAReplyWantedRequestAreServedAfterTheReply) {
    Frame a, b, c;
    a.body = "a";
    a.tag = 1;
    b.flags = 0;
    b.body = "b";
    c.body = "c";
    c.tag = 3;
    std::string bytes = a.Bytes() + b.Bytes() + c.Bytes();
    // The last request is cut short: its tail arrives later.
    const std::string tail = bytes.substr(bytes.size() - 2);
    // The body of c is one byte, so the two bytes held back are the last byte of its header and
    // that body: the cut falls inside the header.
    bytes.resize(bytes.size() - 2);

    // Receive() would drain the reply at once; feeding the context by hand lets the test look at
    // the state while the first reply is still pending.
    std::memcpy(ctx.io_buffer, bytes.data(), bytes.size());
    Next next = ctx.OnReceived(bytes.size(), dispatch);
    ASSERT_EQ(next, Next::kSend);
    ASSERT_EQ(seen.size(), 1u);  // nothing else runs before the reply is out
    // Finishing the reply to a lets b run, then takes in the incomplete header of c and asks for
    // more bytes.
    EXPECT_EQ(Drain(next), Next::kRecv);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].body, "b");
    EXPECT_EQ(Receive(tail), Next::kRecv);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].body, "c");
    // Only a and c are answered, 2 * 533 = 1066 bytes, so the tag of the second reply is at 533 +
    // 12 = 545.
    ASSERT_EQ(sent.size(), 2 * (528u + reply_body.size()));
    EXPECT_EQ(GetLe32(sent, 12), 1u);
    EXPECT_EQ(GetLe32(sent, 528 + reply_body.size() + 12), 3u);
}

TEST_F(FramingTest, LongReplyGoesOutInBufferSizedChunks) {
    reply_body.assign(10000, '\0');
    for (std::size_t i = 0; i < reply_body.size(); ++i)
        reply_body[i] = static_cast<char>(i * 7);
    Frame f;
    std::memcpy(ctx.io_buffer, f.Bytes().data(), f.Bytes().size());
    Next next = ctx.OnReceived(f.Bytes().size(), dispatch);
    std::vector<std::size_t> chunks;
    while (next == Next::kSend) {
        chunks.push_back(ctx.io_bytes);
        sent.append(ctx.io_buffer, ctx.io_bytes);
        next = ctx.OnSent(ctx.io_bytes, dispatch);
    }
    // Header and body form one stream of 10528 bytes: the first chunk carries the 528 header bytes
    // and 3568 body bytes, and 2336 remain after two full buffers.
    EXPECT_EQ(chunks, (std::vector<std::size_t>{4096, 4096, 2336}));
    EXPECT_EQ(sent.substr(528), reply_body);
    EXPECT_EQ(next, Next::kRecv);
}

TEST_F(FramingTest, PartialSendsResumeWithTheUnsentBytes) {
    reply_body.assign(5000, 'x');
    for (std::size_t i = 0; i < reply_body.size(); ++i)
        reply_body[i] = static_cast<char>(i * 13);
    Frame f;
    std::memcpy(ctx.io_buffer, f.Bytes().data(), f.Bytes().size());
    Next next = ctx.OnReceived(f.Bytes().size(), dispatch);
    // Each send completes with a few bytes only, crossing the header/body boundary.
    const std::size_t steps[] = {100, 427, 2, 1000, 4096};
    // The first two steps add up to 527, one byte short of the header. The third then takes the
    // last header byte and the first body byte together.
    std::size_t i = 0;
    while (next == Next::kSend) {
        // A completion cannot exceed what was offered, so the step is capped at io_bytes.
        const std::size_t k = std::min(steps[i++ % 5], ctx.io_bytes);
        sent.append(ctx.io_buffer, k);
        next = ctx.OnSent(k, dispatch);
    }
    EXPECT_EQ(next, Next::kRecv);
    ASSERT_EQ(sent.size(), 5528u);
    EXPECT_EQ(GetLe32(sent, 8), 5000u);
    EXPECT_EQ(sent.substr(528), reply_body);
}

TEST_F(FramingTest, LongHeaderTailIsDroppedAndBodyStillFound) {
    Frame f;
    // The context keeps 528 header bytes. The other 72 must still be consumed, because the body
    // starts at offset 600.
    f.header_size = 600;
    f.body = "after a long header";
    f.tag = 5;
    EXPECT_EQ(Receive(f.Bytes()), Next::kRecv);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, u"ExecCommand");
    EXPECT_EQ(seen[0].body, f.body);
    EXPECT_EQ(GetLe32(sent, 0), 528u);
    EXPECT_EQ(GetLe32(sent, 12), 5u);
}

TEST_F(FramingTest, MethodNameWithoutTerminatorRunsToTheRegionEnd) {
    Frame f;
    f.method = std::string(300, 'm');  // longer than the region holds
    // Leaves room for the whole 600-byte name after the 16 fixed bytes, so the name is cut by the
    // region and not by the frame.
    f.header_size = 700;
    f.flags = 0;
    Receive(f.Bytes());
    ASSERT_EQ(seen.size(), 1u);
    // The region has 528 - 16 = 512 bytes for the name, which is 256 UTF-16 units.
    EXPECT_EQ(seen[0].method, U16(std::string(256, 'm')));
}

TEST_F(FramingTest, HeaderFieldsDoNotLeakIntoTheNextRequest) {
    Frame first;
    first.flags = 0;
    first.tag = 77;
    Frame second;
    second.flags = 0;
    second.header_size = 16;  // no method name at all
    Receive(first.Bytes() + second.Bytes());
    ASSERT_EQ(seen.size(), 2u);
    // The second header ends before the name, so "ExecCommand" from the first request would show
    // here if the region were not cleared between frames.
    EXPECT_EQ(seen[1].method, u"");
    EXPECT_EQ(seen[1].tag, 0u);
}

// The fixed fields only, as the first bytes of a frame.
std::string RawHeader(std::uint32_t header_size, std::uint32_t body_size) {
    std::string out;
    ipc_test::PutLe32(out, header_size);
    ipc_test::PutLe32(out, 1);
    ipc_test::PutLe32(out, body_size);
    ipc_test::PutLe32(out, 0);
    // Pads the 16 fixed bytes to 64, the header size declared by the two body-size cases, so their
    // headers are complete when the size is judged.
    return out + std::string(48, '\0');
}

TEST_F(FramingTest, ConnectionIsClosedOnBadFrames) {
    // The limit is 16u << 20 = 16777216, so the first case is one byte over. In the second, adding
    // even 1 to the size would wrap a 32-bit value to 0.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"body above 16 MiB", RawHeader(64, (16u << 20) + 1)},
        {"body size near 4 GiB", RawHeader(64, 0xffffffffu)},
        {"header shorter than its fixed fields", RawHeader(12, 4)},
        {"header size 0", RawHeader(0, 4)},
    };
    for (const Case& c : cases) {
        KVIpcClientContext fresh;
        std::memcpy(fresh.io_buffer, c.bytes.data(), c.bytes.size());
        bool ran = false;
        // Assigns and returns true at once, so a request dispatched by mistake counts as
        // successful and shows up in ran.
        auto record = [&](KVIpcClientContext&, KVBuffer<char>&) { return ran = true; };
        EXPECT_EQ(fresh.OnReceived(c.bytes.size(), record), Next::kClose) << c.what;
        EXPECT_FALSE(ran) << c.what;
        // No capacity means the size was refused before memory was reserved for it.
        EXPECT_EQ(fresh.body.Capacity(), 0u) << c.what;
    }
}

// The boundary of the header size, whichever way the bytes arrive: 15 closes before any body
// is taken or anything dispatched, 16 is dispatched.
TEST_F(FramingTest, HeaderSizeSixteenIsTheLeast) {
    for (const std::uint32_t size : {15u, 16u}) {
        for (const bool byte_by_byte : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (byte_by_byte ? " byte by byte" : " at once"));
            Frame f;
            f.header_size = size;
            f.body = "body";
            const std::string bytes = f.Bytes();
            KVIpcClientContext fresh;
            int dispatched = 0;
            // Counts the call and reports success, since the count is above 0 after the increment.
            auto count = [&](KVIpcClientContext&, KVBuffer<char>&) { return ++dispatched > 0; };
            Next next = Next::kRecv;
            // Stops as soon as the context wants something other than more bytes. For size 15 that
            // may come before the whole frame has been fed.
            for (std::size_t at = 0; at < bytes.size() && next == Next::kRecv;) {
                const std::size_t n = byte_by_byte ? 1 : bytes.size();
                std::memcpy(fresh.io_buffer, bytes.data() + at, n);
                next = fresh.OnReceived(n, count);
                at += n;
            }
            if (size == 15) {
                EXPECT_EQ(next, Next::kClose);
                EXPECT_EQ(dispatched, 0);
                EXPECT_EQ(fresh.body.Capacity(), 0u);
            } else {
                EXPECT_EQ(next, Next::kSend) << "wants a reply";
                EXPECT_EQ(dispatched, 1);
            }
        }
    }
}

TEST_F(FramingTest, BodyAtTheLimitIsAccepted) {
    Frame f;
    // Declares 16 MiB while the frame carries no body, so only the header is fed. The context
    // reserves the full body at that point and waits for it.
    f.body_size = 16u << 20;
    const std::string head = f.Bytes();
    EXPECT_EQ(Receive(head), Next::kRecv);
    EXPECT_EQ(ctx.body.Capacity(), 16u << 20);
}

TEST_F(FramingTest, FailedDispatchClosesWithoutReply) {
    fail_dispatch = true;
    Frame f;
    f.body = "x";
    EXPECT_EQ(Receive(f.Bytes()), Next::kClose);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(sent.empty());
}

TEST_F(FramingTest, EmptyReplyIsAHeaderOnly) {
    reply_body.clear();
    Frame f;
    Receive(f.Bytes());
    ASSERT_EQ(sent.size(), 528u);
    // An empty reply is still sent, as a header announcing 0 bytes, so a client that asked for a
    // reply gets one.
    EXPECT_EQ(GetLe32(sent, 8), 0u);
}

TEST_F(FramingTest, ZeroByteCompletionDoesNothing) {
    // kNone differs from kRecv: the call neither asks for another receive nor dispatches anything.
    EXPECT_EQ(ctx.OnReceived(0, dispatch), Next::kNone);
    EXPECT_TRUE(seen.empty());
}

}  // namespace
