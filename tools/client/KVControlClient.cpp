#include "KVControlClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "KVConnectSignature.h"
#include "KVStringConvert.h"
#include "RuntimeInfo.h"

namespace TQ {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace pb = ORBIVEX_NAMESPACE;

namespace {

// 16 bytes of four 32-bit fields plus 512 for the method name: 256 UTF-16 units, of which the last
// stays zero.
constexpr std::size_t kHeaderRegion = 528;
constexpr std::uint32_t kReplyWanted = 1;
// Replies are framed by the daemon; anything larger is not one of its replies.
constexpr std::uint32_t kMaxReplyBody = 64u << 20;

void PutLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t GetLe32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The partial serialize skips the check for required fields, so an incomplete command still goes
// out. The reply is held to more: an empty one parses, then fails IsInitialized if the result type
// has a required field.
template <typename Request, typename Result>
bool ExecTyped(KVControlClient& client, const char* method, const Request& command, Result& result,
               std::string& error) {
    std::string request;
    if (!command.SerializePartialToString(&request)) {
        error = "request does not serialize";
        return false;
    }
    std::string reply;
    if (!client.Call(method, request, &reply, error))
        return false;
    // A full parse: a result without its code is not an answer.
    if (!result.ParsePartialFromString(reply) || !result.IsInitialized()) {
        error = "reply does not parse";
        return false;
    }
    return true;
}

}  // namespace

struct KVControlClient::Impl {
    asio::io_context io;
    tcp::socket socket{io};
    // Applies to each operation on its own: a Call with a reply makes one write and up to two
    // reads, so it can take three times this.
    std::chrono::milliseconds timeout;

    // Runs the posted operation until it completes or the time-out passes (then the socket is
    // closed, which makes the operation fail).
    bool Run(boost::system::error_code& ec) {
        // A finished run leaves the context stopped; without the restart, run_for would return at
        // once.
        io.restart();
        io.run_for(timeout);
        if (!io.stopped()) {
            socket.close();
            // The handler writes into the caller's locals, so the aborted operation must be
            // drained before they go out of scope; only then is its abort code replaced by
            // timed_out.
            io.run();
            ec = asio::error::timed_out;
        }
        return !ec;
    }

    bool Write(const std::string& bytes, std::string& error) {
        boost::system::error_code ec;
        asio::async_write(socket, asio::buffer(bytes),
                          [&](const boost::system::error_code& e, std::size_t) { ec = e; });
        if (Run(ec))
            return true;
        error = "send failed: " + ec.message();
        return false;
    }

    bool Read(void* data, std::size_t n, std::string& error) {
        boost::system::error_code ec;
        asio::async_read(socket, asio::buffer(data, n),
                         [&](const boost::system::error_code& e, std::size_t) { ec = e; });
        if (Run(ec))
            return true;
        error = ec == asio::error::eof ? "connection closed by the daemon"
                                       : "receive failed: " + ec.message();
        return false;
    }
};

KVControlClient::KVControlClient(std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
    impl_->timeout = timeout;
}

KVControlClient::~KVControlClient() = default;

bool KVControlClient::Connect(std::uint16_t port, std::string& error) {
    Close();
    boost::system::error_code ec;
    const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
    impl_->socket.async_connect(ep, [&](const boost::system::error_code& e) { ec = e; });
    if (!impl_->Run(ec)) {
        error = "cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
        // Reuses ec, so the message above has to be built first.
        impl_->socket.close(ec);
        return false;
    }
    impl_->socket.set_option(tcp::no_delay(true), ec);
    return true;
}

bool KVControlClient::ConnectRuntime(const std::string& path, std::string& error) {
    RuntimeInfo info;
    if (!ReadRuntimeDescriptor(path, info)) {
        error = "cannot read runtime descriptor " + path;
        return false;
    }
    if (info.port == 0) {
        error = "runtime descriptor " + path + " has no port yet";
        return false;
    }
    return Connect(info.port, error);
}

void KVControlClient::Close() {
    boost::system::error_code ec;
    impl_->socket.close(ec);
}

// Tells only whether the local socket is open; a daemon that hung up is noticed by a later Call
// that fails.
bool KVControlClient::IsConnected() const {
    return impl_->socket.is_open();
}

std::string KVControlClient::EncodeRequest(const std::string& method, std::uint32_t tag,
                                           bool reply_wanted, const std::string& message) {
    std::string out;
    out.reserve(kHeaderRegion + 4 + message.size());
    PutLe32(out, static_cast<std::uint32_t>(kHeaderRegion));
    PutLe32(out, reply_wanted ? kReplyWanted : 0);
    // The body is a 4-byte length plus the message: 10 message bytes give 14 here and a frame of
    // 528 + 14 = 542 bytes.
    PutLe32(out, static_cast<std::uint32_t>(4 + message.size()));
    PutLe32(out, tag);
    std::u16string name = KVStringConvert::Utf8ToUtf16(method);
    // 255 units fill 510 bytes after the 16 of fixed fields, up to offset 526, so the resize below
    // pads and never cuts, leaving a zero unit at the end.
    name.resize(std::min<std::size_t>(name.size(), 255));
    for (char16_t c : name) {
        out.push_back(static_cast<char>(c & 0xff));
        out.push_back(static_cast<char>(c >> 8));
    }
    out.resize(kHeaderRegion, '\0');
    PutLe32(out, static_cast<std::uint32_t>(message.size()));
    return out + message;
}

bool KVControlClient::Call(const std::string& method, const std::string& message,
                           std::string* reply, std::string& error, bool* has_body) {
    if (!IsConnected()) {
        error = "not connected";
        return false;
    }
    const std::uint32_t tag = next_tag_++;
    if (!impl_->Write(EncodeRequest(method, tag, reply != nullptr, message), error)) {
        Close();
        return false;
    }
    if (reply == nullptr)
        return true;

    unsigned char fixed[16];
    if (!impl_->Read(fixed, sizeof fixed, error)) {
        Close();
        return false;
    }
    const std::uint32_t header_size = GetLe32(fixed);
    const std::uint32_t body_size = GetLe32(fixed + 8);
    // The lower bound keeps the subtraction below from wrapping, the upper ones cap the
    // allocation, and the tag must echo the request's.
    if (header_size < sizeof fixed || header_size > kHeaderRegion || GetLe32(fixed + 4) != 2 ||
        GetLe32(fixed + 12) != tag || body_size > kMaxReplyBody) {
        error = "malformed reply header";
        Close();
        return false;
    }
    std::string rest(header_size - sizeof fixed + body_size, '\0');
    if (!rest.empty() && !impl_->Read(&rest[0], rest.size(), error)) {
        Close();
        return false;
    }
    const std::string body = rest.substr(header_size - sizeof fixed);
    if (has_body != nullptr)
        *has_body = !body.empty();
    reply->clear();
    if (body.empty())
        return true;
    const std::uint32_t n =
        body.size() >= 4 ? GetLe32(reinterpret_cast<const unsigned char*>(body.data())) : 0;
    // Testing for 4 bytes first keeps size() - 4 from wrapping. Bytes beyond n are tolerated: a
    // body of 10 with n = 5 yields bytes 4 to 8.
    if (body.size() < 4 || body.size() - 4 < n) {
        error = "malformed reply body";
        Close();
        return false;
    }
    reply->assign(body, 4, n);
    return true;
}

bool KVControlClient::Exec(const pb::KVCommand& command, pb::KVCommandResult& result,
                           std::string& error) {
    return ExecTyped(*this, "ExecCommand", command, result, error);
}

bool KVControlClient::Exec(const pb::KVTaskCommand& command, pb::KVTaskCommandResult& result,
                           std::string& error) {
    return ExecTyped(*this, "ExecTaskCommand", command, result, error);
}

bool KVControlClient::OpenSession(const std::string& client_id, const std::string& client_tag,
                                  pb::KVCommandResult& result, std::string& error) {
    pb::KVCommand command;
    command.set_type(pb::CONNECT);
    auto* connect = command.mutable_connect();
    const std::string nonce = MakeNonce();
    connect->set_client_id(client_id);
    connect->set_client_tag(client_tag);
    connect->set_nonce(nonce);
    connect->set_signature(SignConnect(client_id, client_tag, nonce));
    if (!Exec(command, result, error))
        return false;
    // A refusal still returns true and leaves the earlier token in place, so callers must look at
    // result.code().
    if (result.code() == pb::OK && result.has_session())
        session_ = result.session();
    return true;
}

}  // namespace TQ
