// The control connection's framing fed an arbitrary byte stream cut into arbitrary receives,
// with replies of arbitrary length sent back in arbitrary pieces. Checks every reply that goes
// out byte for byte.
//
// Input: a byte P, then P plan bytes, then the stream. The plan bytes, taken in turn, choose each
// receive's length, each send's completed length, each reply's length and whether a handler
// fails. With P = 0 the stream arrives in whole 4096-byte receives, every send completes and
// each reply echoes the request body.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KVIpcClientContext.h"

namespace {

using TQ::KVBuffer;
using TQ::KVIpcClientContext;
using Ctx = KVIpcClientContext;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "framing: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok)
        Fail(what);
}

class Plan {
public:
    Plan(const std::uint8_t* bytes, std::size_t n) : bytes_(bytes), n_(n) {}
    bool Empty() const { return n_ == 0; }
    std::uint8_t Next() { return bytes_[i_++ % n_]; }

private:
    const std::uint8_t* bytes_;
    std::size_t n_;
    std::size_t i_ = 0;
};

void PutLe32(unsigned char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(v >> (8 * i));
}

struct Run {
    explicit Run(Plan& plan) : plan(plan) {}

    // The handler: checks what the framing hands over, then answers.
    bool Dispatch(Ctx& ctx, KVBuffer<char>& reply) {
        FinishReply();
        Check(ctx.HeaderSize() >= Ctx::kMinHeaderSize, "dispatched a header below the minimum");
        Check(ctx.BodySize() <= Ctx::kMaxBodySize, "dispatched a body above the limit");
        Check(ctx.Body().Size() == ctx.BodySize(), "body size differs from the header's");
        Check(ctx.Method().size() <= 256, "method name runs past the header region");
        std::uint32_t length = ctx.Body().Size();
        if (!plan.Empty()) {
            const std::uint8_t b = plan.Next();
            if (b == 0xff)
                return false;
            length = b * 50u;
        }
        const KVBuffer<char>& body = ctx.Body();
        Check(reply.Resize(length), "no memory for the reply");
        for (std::uint32_t i = 0; i < length; ++i)
            reply.Data()[i] = body.Size() > 0 ? body.Data()[i % body.Size()] : static_cast<char>(i);
        reply.SetSize(length);
        if (ctx.Flags() & Ctx::kFlagReplyWanted) {
            // The reply header is the request's region with size, flags and body size replaced.
            expected.assign(reinterpret_cast<const char*>(ctx.header), Ctx::kHeaderRegion);
            auto* h = reinterpret_cast<unsigned char*>(expected.data());
            PutLe32(h, Ctx::kHeaderRegion);
            PutLe32(h + 4, Ctx::kFlagsReply);
            PutLe32(h + 8, length);
            expected.append(reply.Data(), length);
            replying = true;
        }
        return true;
    }

    void FinishReply() {
        if (!replying)
            return;
        Check(sent == expected, "the bytes sent are not the reply");
        sent.clear();
        expected.clear();
        replying = false;
    }

    Plan& plan;
    std::string expected;
    std::string sent;
    bool replying = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t plan_size = std::min<std::size_t>(data[0], size - 1);
    Plan plan(data + 1, plan_size);
    const char* stream = reinterpret_cast<const char*>(data + 1 + plan_size);
    const std::size_t stream_size = size - 1 - plan_size;

    Run run(plan);
    const Ctx::Dispatch dispatch = [&run](Ctx& ctx, KVBuffer<char>& reply) {
        return run.Dispatch(ctx, reply);
    };
    auto ctx = std::make_unique<Ctx>();
    std::size_t pos = 0;
    Ctx::Next next = Ctx::Next::kRecv;
    for (;;) {
        if (next == Ctx::Next::kSend) {
            Check(ctx->io_bytes > 0 && ctx->io_bytes <= Ctx::kIoBufferSize, "bad send length");
            std::size_t k = ctx->io_bytes;
            if (!plan.Empty()) {
                const std::uint8_t b = plan.Next();
                if (b != 0)
                    k = std::min<std::size_t>(k, 1 + b * 16u);
            }
            run.sent.append(ctx->io_buffer, k);
            next = ctx->OnSent(k, dispatch);
            continue;
        }
        run.FinishReply();
        if (next == Ctx::Next::kClose)
            break;
        Check(next == Ctx::Next::kRecv, "no next step after a receive");
        if (pos == stream_size)
            break;
        std::size_t n = Ctx::kIoBufferSize;
        if (!plan.Empty()) {
            const std::uint8_t b = plan.Next();
            n = b < 128 ? b + 1u : (b - 127u) * 32u;
        }
        n = std::min(n, stream_size - pos);
        std::memcpy(ctx->io_buffer, stream + pos, n);
        pos += n;
        next = ctx->OnReceived(n, dispatch);
    }
    return 0;
}
