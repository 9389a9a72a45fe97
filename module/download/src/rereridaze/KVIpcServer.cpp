/*
 * Connects the TCP server's completion callbacks to the request framing and to the service's
 * commands. A finished receive or send goes to the connection's context, which calls back into
 * Dispatch for each complete request and returns the next step; Continue carries that step out.
 * Dispatch finds the handler by method name in a fixed table, and a handler that throws ends in
 * the connection being closed.
 */
#include "KVIpcServer.h"

#include <exception>
#include <stdexcept>

#include "KVDLService.h"
#include "KVSerial.h"
#include "KVStringConvert.h"
#include "KVStringUtils.h"

namespace TQ {
namespace {

// Reads the request string, runs `exec` on it and writes its result string as the reply.
template <std::string (KVDLService::*exec)(const std::string&)>
void RunMethod(KVDLService* service, bool /*reply_wanted*/, KVBuffer<char>& reply,
               const std::string& /*method*/, std::uint32_t /*tag*/, const KVBuffer<char>& body) {
    KVSerial reader(body);
    std::string request;
    if (!reader.Read(request))
        throw std::runtime_error("truncated request");
    const std::string result = (service->*exec)(request);
    KVSerial writer(reply);
    if (!writer.Write(result))
        throw std::runtime_error("reply too large");
}

struct Method {
    const char* name;
    KVIpcServer::Handler handler;
};

// Each row instantiates RunMethod for another service call, which keeps the handlers plain
// function pointers. A further method of the same string-in, string-out form takes one more row.
const Method kMethods[] = {
    {"ExecCommand", &RunMethod<&KVDLService::ExecCommand>},
    {"ExecTaskCommand", &RunMethod<&KVDLService::ExecTaskCommand>},
};

}  // namespace

KVIpcServer::KVIpcServer(KVDLService* service) : service_(service) {}

// Called here because once this destructor has finished, service_ and the overrides of this class
// are no longer there for a callback.
KVIpcServer::~KVIpcServer() {
    Stop();
}

KVIpcServer::Handler KVIpcServer::FindHandler(const std::string& method) {
    for (const Method& m : kMethods) {
        if (KVStringUtils::CompareNoCase(method, m.name) == 0)
            return m.handler;
    }
    return nullptr;
}

std::unique_ptr<KVClientContext> KVIpcServer::CreateClientContext() {
    return std::make_unique<KVIpcClientContext>();
}

bool KVIpcServer::Dispatch(KVIpcClientContext& ctx, KVBuffer<char>& reply) {
    const std::string method = KVStringConvert::Utf16ToUtf8(ctx.Method());
    Handler handler = FindHandler(method);
    if (handler == nullptr)
        return true;  // unknown method: an empty reply, if one is wanted
    // An exception stops here: false makes Consume return kClose, so the client sees a closed
    // connection rather than an error reply.
    try {
        handler(service_, (ctx.Flags() & KVIpcClientContext::kFlagReplyWanted) != 0, reply, method,
                ctx.Tag(), ctx.Body());
    } catch (const std::exception&) {
        return false;
    } catch (...) {
        return false;
    }
    return true;
}

// ctx must not be used after RemoveFromClientListAndFreeMemory, so each case returns at once.
void KVIpcServer::Continue(KVIpcClientContext* ctx, KVIpcClientContext::Next next) {
    switch (next) {
        case KVIpcClientContext::Next::kNone:
            return;
        case KVIpcClientContext::Next::kRecv:
            ctx->op_kind = KVClientContext::kRecv;
            ctx->ResetWSABUF();
            if (!PostRecv(ctx))
                RemoveFromClientListAndFreeMemory(ctx);
            return;
        case KVIpcClientContext::Next::kSend:
            if (!PostSend(ctx, ctx->io_bytes))
                RemoveFromClientListAndFreeMemory(ctx);
            return;
        case KVIpcClientContext::Next::kClose:
            RemoveFromClientListAndFreeMemory(ctx);
            return;
    }
}

void KVIpcServer::OnRecvComplete(KVClientContext* ctx, std::size_t bytes) {
    auto* ipc = dynamic_cast<KVIpcClientContext*>(ctx);
    if (ipc == nullptr) {
        KVIocpServer::OnRecvComplete(ctx, bytes);
        return;
    }
    const auto next = ipc->OnReceived(
        bytes, [this](KVIpcClientContext& c, KVBuffer<char>& reply) { return Dispatch(c, reply); });
    Continue(ipc, next);
}

// A send completion can dispatch too: once the reply is out, requests waiting in pending_ are
// served from here.
void KVIpcServer::OnSendComplete(KVClientContext* ctx, std::size_t bytes) {
    auto* ipc = dynamic_cast<KVIpcClientContext*>(ctx);
    if (ipc == nullptr) {
        KVIocpServer::OnSendComplete(ctx, bytes);
        return;
    }
    const auto next = ipc->OnSent(
        bytes, [this](KVIpcClientContext& c, KVBuffer<char>& reply) { return Dispatch(c, reply); });
    Continue(ipc, next);
}

}  // namespace TQ
