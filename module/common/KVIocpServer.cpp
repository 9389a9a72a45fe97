/*
 * Runs an asynchronous TCP server on one io_context shared by a pool of threads. Start binds a
 * port and posts the first accept; each accepted socket is put into a context, entered in the
 * client map and given its first receive. From then on the completion handlers drive the
 * connection: they call the subclass, which posts the next operation or closes. The map owns the
 * contexts, and its mutex guards lookups and removals, while handlers hold only a raw pointer and
 * an id that they check before use.
 */
#include "KVIocpServer.h"

#include "KVMemDumper.h"
#include "KVThread.h"
#include "KVThreadGuard.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace TQ {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct KVClientContext::Socket {
    explicit Socket(tcp::socket s) : sock(std::move(s)) {}
    tcp::socket sock;
};

// Defaulted here because Socket is a complete type only in this file.
KVClientContext::KVClientContext() = default;
KVClientContext::~KVClientContext() = default;

int KVClientContext::NativeSocket() const {
    return socket_ ? static_cast<int>(socket_->sock.native_handle()) : -1;
}

// PostRecv reads into this span, so each receive starts at the front of io_buffer and overwrites
// what the last one left there.
void KVClientContext::ResetWSABUF() {
    span_data_ = io_buffer;
    span_size_ = kIoBufferSize;
}

struct KVIocpServer::Impl {
    struct Entry {
        std::unique_ptr<KVClientContext> ctx;
        uint64_t id;
    };

    // Declared first so that it outlives the sockets and the acceptor.
    asio::io_context io;
    // Keeps run() from returning while no operation is pending.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    tcp::acceptor acceptor{io};
    asio::steady_timer retry_timer{io};
    std::vector<std::thread> threads;
    int thread_count = 1;
    std::string ip = "127.0.0.1";
    std::string thread_name;
    uint16_t port = 0;
    bool started = false;

    mutable std::mutex m;
    // The id tells a completion for a freed context from one for a new context that was
    // given the same address.
    std::unordered_map<KVClientContext*, Entry> clients;
    // Starts at 1 because 0 is taken: IdOf returns it for an unknown context, and Remove reads it
    // as "any id".
    uint64_t next_id = 1;

    // Uses ctx only as a map key and never dereferences it, so the pointer may belong to a context
    // already freed.
    bool IsCurrent(KVClientContext* ctx, uint64_t id) const {
        std::lock_guard<std::mutex> lock(m);
        auto it = clients.find(ctx);
        return it != clients.end() && it->second.id == id;
    }
    uint64_t IdOf(KVClientContext* ctx) const {
        std::lock_guard<std::mutex> lock(m);
        auto it = clients.find(ctx);
        return it == clients.end() ? 0 : it->second.id;
    }
};

KVIocpServer::KVIocpServer() : impl_(std::make_unique<Impl>()) {}

KVIocpServer::~KVIocpServer() {
    Stop();
}

bool KVIocpServer::Init(int threads) {
    // Refused once started, since Start has already created the pool from thread_count.
    if (threads < 1 || impl_->started)
        return false;
    impl_->thread_count = threads;
    return true;
}

void KVIocpServer::SetListenIp(const std::string& ip) {
    impl_->ip = ip;
}

void KVIocpServer::SetThreadName(const std::string& name) {
    impl_->thread_name = name;
}

bool KVIocpServer::Start(int first_port, int last_port) {
    if (impl_->started)
        return false;
    boost::system::error_code ec;
    // Accepts a numeric address only; a host name is not looked up and makes Start fail.
    const auto addr = asio::ip::make_address(impl_->ip, ec);
    if (ec)
        return false;
    // The range is clamped to valid ports. If it is then empty, the loop does not run and Start
    // returns false.
    if (first_port < 1)
        first_port = 1;
    if (last_port > 65535)
        last_port = 65535;
    bool bound = false;
    for (int p = first_port; p <= last_port && !bound; ++p) {
        tcp::endpoint ep(addr, static_cast<uint16_t>(p));
        impl_->acceptor.open(ep.protocol(), ec);
        if (ec)
            return false;
        // No SO_REUSEADDR: two daemons must never share a port.
        impl_->acceptor.bind(ep, ec);
        if (!ec)
            impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
        // A port that fails to bind or listen is given up. The acceptor must be closed first, as
        // open() fails on one that is already open.
        if (ec) {
            impl_->acceptor.close();
            continue;
        }
        impl_->port = static_cast<uint16_t>(p);
        bound = true;
    }
    if (!bound)
        return false;
    impl_->started = true;
    impl_->work.emplace(impl_->io.get_executor());
    Accept();
    for (int i = 0; i < impl_->thread_count; ++i) {
        impl_->threads.emplace_back([this] {
            // Both calls act on the calling thread, so they have to run here and not in Start.
            KVThread::NameCurrent(impl_->thread_name);
            KVMemDumper::PrepareThread();
            // a handler's exception ends that handler, not the thread: run on until stopped
            while (!RunGuarded("server thread", [this] { impl_->io.run(); })) {
            }
        });
    }
    return true;
}

// The order matters: end the loop, join the threads, and only then destroy what their handlers
// use. Must not be called from a pool thread, which would have to join itself. A second call
// returns at once.
void KVIocpServer::Stop() {
    if (!impl_->started)
        return;
    impl_->work.reset();
    // Makes run() return without waiting for pending operations; a handler already running
    // finishes first, and join waits for it.
    impl_->io.stop();
    for (auto& t : impl_->threads) {
        if (t.joinable())
            t.join();
    }
    impl_->threads.clear();
    // No handler runs any more: the sockets can go.
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    // The contexts are swapped out under the lock but destroyed after it is released, so their
    // destructors do not run with m held.
    std::unordered_map<KVClientContext*, Impl::Entry> gone;
    {
        std::lock_guard<std::mutex> lock(impl_->m);
        gone.swap(impl_->clients);
    }
    gone.clear();
    impl_->started = false;
}

// Is 0 until a port has been bound, and keeps its value after Stop.
uint16_t KVIocpServer::GetPort() const {
    return impl_->port;
}

std::size_t KVIocpServer::GetConnectionsCount() const {
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->clients.size();
}

// One accept is pending at a time, and its handler posts the next. An aborted accept or a closed
// acceptor ends the chain.
void KVIocpServer::Accept() {
    impl_->acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket sock) {
        if (ec == asio::error::operation_aborted || !impl_->acceptor.is_open())
            return;
        if (!ec) {
            // A reply goes out in several sends; with Nagle on, its last small part would wait
            // for the client's delayed ACK of the first.
            boost::system::error_code opt_ec;
            sock.set_option(tcp::no_delay(true), opt_ec);
            std::unique_ptr<KVClientContext> ctx = CreateClientContext();
            // With no context the socket is closed when the handler's parameter goes out of scope,
            // and accepting goes on.
            if (ctx) {
                ctx->socket_ = std::make_unique<KVClientContext::Socket>(std::move(sock));
                ctx->server_ = this;
                ctx->ResetWSABUF();
                // Taken before the move into the map empties ctx.
                KVClientContext* raw = ctx.get();
                {
                    // Must come before PostRecv, which refuses a context that is not in the map.
                    std::lock_guard<std::mutex> lock(impl_->m);
                    impl_->clients.emplace(raw, Impl::Entry{std::move(ctx), impl_->next_id++});
                }
                if (!PostRecv(raw))
                    RemoveFromClientListAndFreeMemory(raw);
            }
            Accept();
            return;
        }
        // Out of descriptors or memory: retrying at once would spin, so pause first.
        impl_->retry_timer.expires_after(std::chrono::milliseconds(100));
        impl_->retry_timer.async_wait([this](const boost::system::error_code& wait_ec) {
            if (!wait_ec && impl_->acceptor.is_open())
                Accept();
        });
    });
}

void KVIocpServer::RemoveFromClientListAndFreeMemory(KVClientContext* ctx) {
    Remove(ctx, 0);
}

// The entry leaves the map under the lock, so of two concurrent calls only one gets the context.
// The socket is closed after unlocking; the handler of an operation still pending then fails
// IsCurrent and leaves ctx alone.
void KVIocpServer::Remove(KVClientContext* ctx, uint64_t id) {
    std::unique_ptr<KVClientContext> owned;
    {
        std::lock_guard<std::mutex> lock(impl_->m);
        auto it = impl_->clients.find(ctx);
        if (it == impl_->clients.end() || (id != 0 && it->second.id != id))
            return;
        owned = std::move(it->second.ctx);
        impl_->clients.erase(it);
    }
    if (owned->socket_) {
        boost::system::error_code ec;
        owned->socket_->sock.shutdown(tcp::socket::shutdown_both, ec);
        owned->socket_->sock.close(ec);
    }
}

bool KVIocpServer::PostRecv(KVClientContext* ctx) {
    if (ctx == nullptr || !ctx->socket_ || !ctx->socket_->sock.is_open())
        return false;
    // Captured by the handler, to be compared when the operation completes.
    const uint64_t id = impl_->IdOf(ctx);
    if (id == 0)
        return false;
    ctx->op_kind = KVClientContext::kRecv;
    ctx->ResetWSABUF();
    ctx->socket_->sock.async_read_some(
        asio::buffer(ctx->span_data_, ctx->span_size_),
        [this, ctx, id](const boost::system::error_code& ec, std::size_t n) {
            // Has to come before any use of ctx, which may have been freed while the read was
            // pending.
            if (!impl_->IsCurrent(ctx, id))
                return;
            // Error or end of stream: the connection is done, the subclass has nothing to do.
            if (ec || n == 0) {
                RemoveFromClientListAndFreeMemory(ctx);
                return;
            }
            // A handler that threw has left the connection with nothing posted: close it, or
            // it would stay counted for good (unless the handler closed it already).
            if (!RunGuarded("server handler", [&] { OnRecvComplete(ctx, n); }))
                Remove(ctx, id);
        });
    return true;
}

bool KVIocpServer::PostSend(KVClientContext* ctx, std::size_t n) {
    if (ctx == nullptr || !ctx->socket_ || !ctx->socket_->sock.is_open())
        return false;
    const uint64_t id = impl_->IdOf(ctx);
    if (id == 0)
        return false;
    // A larger n is cut to the buffer size without an error.
    if (n > KVClientContext::kIoBufferSize)
        n = KVClientContext::kIoBufferSize;
    ctx->op_kind = KVClientContext::kSend;
    // Lets the subclass spot a short write: with io_bytes 1000 and 600 reported, 400 are left.
    // PostSend sends from the start of io_buffer, so the rest must be moved there first.
    ctx->io_bytes = n;
    ctx->socket_->sock.async_write_some(
        asio::buffer(ctx->io_buffer, n),
        [this, ctx, id](const boost::system::error_code& ec, std::size_t k) {
            if (!impl_->IsCurrent(ctx, id))
                return;
            if (ec) {
                RemoveFromClientListAndFreeMemory(ctx);
                return;
            }
            // Removes by id, so a new connection whose context got the same address is not closed
            // by mistake.
            if (!RunGuarded("server handler", [&] { OnSendComplete(ctx, k); }))
                Remove(ctx, id);
        });
    return true;
}

// An override can return a derived context to carry state per connection.
std::unique_ptr<KVClientContext> KVIocpServer::CreateClientContext() {
    return std::make_unique<KVClientContext>();
}

void KVIocpServer::OnRecvComplete(KVClientContext* ctx, std::size_t /*bytes*/) {
    RemoveFromClientListAndFreeMemory(ctx);
}

void KVIocpServer::OnSendComplete(KVClientContext* ctx, std::size_t /*bytes*/) {
    RemoveFromClientListAndFreeMemory(ctx);
}

}  // namespace TQ
