// The control server: the common TCP server plus the request/reply framing of the control
// channel, handing each complete request to the control service.
#pragma once

#include <memory>
#include <string>

#include "KVBuffer.h"
#include "KVIocpServer.h"
#include "KVIpcClientContext.h"

namespace TQ {

class KVDLService;

class KVIpcServer : public KVIocpServer {
public:
    // Handler of one method: (service, reply wanted, reply, method name (UTF-8), tag, request
    // body).
    // Throws when the request cannot be served; the connection is then closed.
    using Handler = void (*)(KVDLService* service, bool reply_wanted, KVBuffer<char>& reply,
                             const std::string& method, std::uint32_t tag,
                             const KVBuffer<char>& body);

    // `service` is not owned and must outlive the server.
    explicit KVIpcServer(KVDLService* service);
    ~KVIpcServer() override;
    KVIpcServer(const KVIpcServer&) = delete;
    KVIpcServer& operator=(const KVIpcServer&) = delete;

    // The handler registered for `method` (compared ignoring case), or null.
    static Handler FindHandler(const std::string& method);

protected:
    std::unique_ptr<KVClientContext> CreateClientContext() override;
    void OnRecvComplete(KVClientContext* ctx, std::size_t bytes) override;
    void OnSendComplete(KVClientContext* ctx, std::size_t bytes) override;

private:
    bool Dispatch(KVIpcClientContext& ctx, KVBuffer<char>& reply);
    void Continue(KVIpcClientContext* ctx, KVIpcClientContext::Next next);

    KVDLService* service_;
};

}  // namespace TQ
