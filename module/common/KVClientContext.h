// Per-connection state of KVIocpServer: the socket, the operation in flight and its buffer.
// Servers derive from it to keep their own protocol state.
#pragma once

#include <cstddef>
#include <memory>

namespace TQ {

class KVIocpServer;

class KVClientContext {
public:
    static constexpr std::size_t kIoBufferSize = 4096;
    enum OpKind : int { kSend = 0, kRecv = 1 };

    KVClientContext();
    virtual ~KVClientContext();
    KVClientContext(const KVClientContext&) = delete;
    KVClientContext& operator=(const KVClientContext&) = delete;

    // Points the I/O span at the whole io_buffer.
    void ResetWSABUF();
    // The platform socket of the connection; -1 before the server has set it.
    int NativeSocket() const;

    OpKind op_kind = kRecv;         // kind of the outstanding operation
    std::size_t io_bytes = 0;       // bytes placed in io_buffer for a send
    char io_buffer[kIoBufferSize];  // receive target / send source

private:
    friend class KVIocpServer;
    struct Socket;  // the platform socket, set by the server after accept

    std::unique_ptr<Socket> socket_;
    char* span_data_ = io_buffer;
    std::size_t span_size_ = kIoBufferSize;
    KVIocpServer* server_ = nullptr;
};

}  // namespace TQ
