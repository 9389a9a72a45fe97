/*
 * Cuts the byte stream of one control connection into requests and turns wanted replies into
 * buffer-sized sends. Received bytes pass through Consume, which fills the header, then the body,
 * then dispatches; a reply takes over the same header and body storage and leaves through OnSent
 * and FillSend. header_pos and body_pos count progress in both directions, so a connection
 * receives or sends, not both at once, and input behind a request waits in pending_ until its
 * reply is out.
 */
#include "KVIpcClientContext.h"

#include <algorithm>
#include <cstring>

namespace TQ {

// Each byte is widened before its shift, so a high top byte cannot run into a sign bit. Bytes 10
// 02 00 00 in hex give 0x210, or 528.
std::uint32_t KVIpcClientContext::Field(std::size_t offset) const {
    return static_cast<std::uint32_t>(header[offset]) |
           static_cast<std::uint32_t>(header[offset + 1]) << 8 |
           static_cast<std::uint32_t>(header[offset + 2]) << 16 |
           static_cast<std::uint32_t>(header[offset + 3]) << 24;
}

void KVIpcClientContext::SetField(std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        header[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Holds at most (528 - 16) / 2 = 256 units. After a shorter header the rest reads as zero, since
// the region is cleared between requests.
std::u16string KVIpcClientContext::Method() const {
    std::u16string name;
    for (std::size_t i = kMethodOffset; i + 1 < kHeaderRegion; i += 2) {
        const char16_t unit = static_cast<char16_t>(header[i] | header[i + 1] << 8);
        if (unit == 0)
            break;
        name.push_back(unit);
    }
    return name;
}

void KVIpcClientContext::ResetRequest() {
    std::memset(header, 0, sizeof header);
    header_pos = 0;
    body_pos = 0;
    body.Release();
}

KVIpcClientContext::Next KVIpcClientContext::OnReceived(std::size_t bytes,
                                                        const Dispatch& dispatch) {
    if (bytes == 0)
        return Next::kNone;
    return Consume(io_buffer, std::min(bytes, kIoBufferSize), dispatch);
}

KVIpcClientContext::Next KVIpcClientContext::Consume(const char* data, std::size_t n,
                                                     const Dispatch& dispatch) {
    while (n > 0) {
        // Header. Its first four bytes give its length; they may arrive split like any other
        // bytes, since a receive ends wherever the I/O buffer fills.
        for (;;) {
            // The target is 4 until the length is in, then the length itself. A 40-byte header
            // arriving as 3 and 37 bytes is taken in steps of 3, 1 and 36.
            const std::uint32_t target = header_pos < 4 ? 4 : HeaderSize();
            if (header_pos >= target)
                break;
            if (n == 0)
                return Next::kRecv;
            const std::size_t t = std::min<std::size_t>(n, target - header_pos);
            // Bytes past the region are counted but not stored: a header that claims 600 bytes
            // loses its last 72, and the body still starts at the right place.
            if (header_pos < kHeaderRegion) {
                const std::size_t kept = std::min<std::size_t>(t, kHeaderRegion - header_pos);
                std::memcpy(header + header_pos, data, kept);
            }
            header_pos += static_cast<std::uint32_t>(t);
            data += t;
            n -= t;
            // A header too short to hold the fixed fields cannot name a method.
            if (header_pos == 4 && HeaderSize() < kMinHeaderSize)
                return Next::kClose;
        }

        // Body. The limit is checked before anything is allocated for it.
        const std::uint32_t body_size = BodySize();
        if (body_size > kMaxBodySize)
            return Next::kClose;
        if (body_pos < body_size) {
            if (body_pos == 0 && !body.Resize(body_size))
                return Next::kClose;
            if (body.Capacity() < body_size)
                return Next::kClose;
            const std::size_t t = std::min<std::size_t>(n, body_size - body_pos);
            std::memcpy(body.Data() + body_pos, data, t);
            body_pos += static_cast<std::uint32_t>(t);
            data += t;
            n -= t;
            if (body_pos < body_size)
                return Next::kRecv;
        }

        // Dispatch.
        body.SetSize(std::min(body.Capacity(), body_size));
        KVBuffer<char> reply;
        if (!dispatch(*this, reply))
            return Next::kClose;

        if (Flags() & kFlagReplyWanted) {
            // The request's header becomes the reply's, so tag and method name go back as
            // received. The body size is set after the move, when body already holds the reply.
            SetField(4, kFlagsReply);
            SetField(0, static_cast<std::uint32_t>(kHeaderRegion));
            header_pos = 0;
            body_pos = 0;
            body = std::move(reply);
            SetField(8, body.Size());
            // Saved before OnSent, since data may point into io_buffer, which FillSend overwrites
            // with the reply.
            pending_.assign(data, n);
            op_kind = kSend;
            return OnSent(0, dispatch);
        }
        ResetRequest();
    }
    return Next::kRecv;
}

// Sent bytes count towards the header first, then the body. With a 100-byte body, 600 bytes sent
// finish the 528-byte header and put body_pos at 72, so FillSend resumes with the last 28.
KVIpcClientContext::Next KVIpcClientContext::OnSent(std::size_t bytes, const Dispatch& dispatch) {
    if (header_pos < kHeaderRegion) {
        const std::size_t t = std::min<std::size_t>(bytes, kHeaderRegion - header_pos);
        header_pos += static_cast<std::uint32_t>(t);
        bytes -= t;
    }
    if (body_pos < body.Size()) {
        const std::size_t t = std::min<std::size_t>(bytes, body.Size() - body_pos);
        body_pos += static_cast<std::uint32_t>(t);
    }
    if (header_pos >= kHeaderRegion && body_pos >= body.Size()) {
        ResetRequest();
        op_kind = kRecv;
        if (pending_.empty())
            return Next::kRecv;
        // Moved to a local because Consume may refill pending_ while it is still reading these
        // bytes.
        const std::string rest = std::move(pending_);
        pending_.clear();
        return Consume(rest.data(), rest.size(), dispatch);
    }
    return FillSend();
}

KVIpcClientContext::Next KVIpcClientContext::FillSend() {
    std::size_t filled = 0;
    if (header_pos < kHeaderRegion) {
        filled = std::min(kIoBufferSize, kHeaderRegion - header_pos);
        std::memcpy(io_buffer, header + header_pos, filled);
    }
    if (body_pos < body.Size()) {
        const std::size_t t = std::min<std::size_t>(kIoBufferSize - filled, body.Size() - body_pos);
        std::memcpy(io_buffer + filled, body.Data() + body_pos, t);
        filled += t;
    }
    io_bytes = filled;
    op_kind = kSend;
    return Next::kSend;
}

}  // namespace TQ
