// One control connection: the request/reply framing on its byte stream. The server feeds it
// completed receives and sends; it says what the connection does next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "KVBuffer.h"
#include "KVClientContext.h"

namespace TQ {

class KVIpcClientContext : public KVClientContext {
public:
    // Header layout: header_size, flags, body_size, tag (32-bit little-endian each), then the
    // method name in UTF-16LE. Replies always carry the whole region.
    static constexpr std::size_t kHeaderRegion = 528;
    static constexpr std::size_t kMethodOffset = 16;
    static constexpr std::uint32_t kMinHeaderSize = 16;
    static constexpr std::uint32_t kMaxBodySize = 16u << 20;
    static constexpr std::uint32_t kFlagReplyWanted = 1;
    static constexpr std::uint32_t kFlagsReply = 2;

    enum class Next {
        kNone,   // nothing to post
        kRecv,   // post a receive into the whole I/O buffer
        kSend,   // send io_buffer[0..io_bytes)
        kClose,  // close the connection
    };

    // Runs one complete request; `reply` comes in empty. False closes the connection without a
    // reply.
    using Dispatch = std::function<bool(KVIpcClientContext& ctx, KVBuffer<char>& reply)>;

    // `bytes` received into io_buffer.
    Next OnReceived(std::size_t bytes, const Dispatch& dispatch);
    // `bytes` of the last send went out (0 starts a reply).
    Next OnSent(std::size_t bytes, const Dispatch& dispatch);

    std::uint32_t HeaderSize() const { return Field(0); }
    std::uint32_t Flags() const { return Field(4); }
    std::uint32_t BodySize() const { return Field(8); }
    std::uint32_t Tag() const { return Field(12); }
    // Up to the terminator, or the end of the region when there is none.
    std::u16string Method() const;
    const KVBuffer<char>& Body() const { return body; }

    std::uint32_t header_pos = 0;
    unsigned char header[kHeaderRegion] = {};
    std::uint32_t body_pos = 0;
    KVBuffer<char> body;

private:
    Next Consume(const char* data, std::size_t n, const Dispatch& dispatch);
    Next FillSend();
    void ResetRequest();
    std::uint32_t Field(std::size_t offset) const;
    void SetField(std::size_t offset, std::uint32_t value);

    // Bytes that came in behind a request whose reply is still going out; served after it.
    std::string pending_;
};

}  // namespace TQ
