// TCP server on a loopback port: accepts connections, runs a fixed pool of I/O threads and hands
// each completed receive or send to the subclass. One operation is outstanding per connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "KVClientContext.h"

namespace TQ {

class KVIocpServer {
public:
    KVIocpServer();
    virtual ~KVIocpServer();  // stops (idempotent)
    KVIocpServer(const KVIocpServer&) = delete;
    KVIocpServer& operator=(const KVIocpServer&) = delete;

    bool Init(int threads);  // size of the I/O thread pool
    void SetListenIp(const std::string& ip);
    // Name of the I/O threads (KVThread::NameCurrent); set before Start.
    void SetThreadName(const std::string& name);
    // Binds the first port of the range that is free and starts accepting.
    bool Start(int first_port, int last_port);
    // Closes the listener and every connection, joins the pool. Derived destructors call it
    // first, since completions call their virtuals.
    void Stop();
    uint16_t GetPort() const;
    std::size_t GetConnectionsCount() const;

    // Closes the connection and frees its context.
    void RemoveFromClientListAndFreeMemory(KVClientContext* ctx);
    // Reads into the whole io_buffer; false when the socket is closed.
    bool PostRecv(KVClientContext* ctx);
    // Sends io_buffer[0..n) with a single write_some, so the completion may report fewer bytes.
    bool PostSend(KVClientContext* ctx, std::size_t n);

protected:
    virtual std::unique_ptr<KVClientContext> CreateClientContext();
    // Both run on a pool thread; the base versions close the connection, and so does an
    // exception out of either.
    virtual void OnRecvComplete(KVClientContext* ctx, std::size_t bytes);
    virtual void OnSendComplete(KVClientContext* ctx, std::size_t bytes);

private:
    struct Impl;
    void Accept();
    // Closes ctx if it is still the connection numbered id (0: whichever it is).
    void Remove(KVClientContext* ctx, uint64_t id);

    std::unique_ptr<Impl> impl_;
};

}  // namespace TQ
