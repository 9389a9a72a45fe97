// A client of the control channel: frames requests, reads replies, signs CONNECT and keeps the
// session token. One request at a time; not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "kvdlservice.pb.h"

namespace TQ {

class KVControlClient {
public:
    explicit KVControlClient(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~KVControlClient();
    KVControlClient(const KVControlClient&) = delete;
    KVControlClient& operator=(const KVControlClient&) = delete;

    // TCP to 127.0.0.1:port.
    bool Connect(std::uint16_t port, std::string& error);
    // The port of the runtime descriptor at `path` (which must carry one).
    bool ConnectRuntime(const std::string& path, std::string& error);
    void Close();
    bool IsConnected() const;

    // One framed request. With `reply` non-null, waits for the reply and stores the result
    // string of its body there (`has_body` false for a reply without body, as an unknown method
    // gets); without, nothing comes back.
    bool Call(const std::string& method, const std::string& message, std::string* reply,
              std::string& error, bool* has_body = nullptr);

    // Typed calls: false on transport failure or when the reply does not parse.
    bool Exec(const ORBIVEX_NAMESPACE::KVCommand& command,
              ORBIVEX_NAMESPACE::KVCommandResult& result, std::string& error);
    bool Exec(const ORBIVEX_NAMESPACE::KVTaskCommand& command,
              ORBIVEX_NAMESPACE::KVTaskCommandResult& result, std::string& error);

    // Signed CONNECT; on code 0 the token becomes this client's session.
    bool OpenSession(const std::string& client_id, const std::string& client_tag,
                     ORBIVEX_NAMESPACE::KVCommandResult& result, std::string& error);
    const std::string& Session() const { return session_; }
    void SetSession(const std::string& token) { session_ = token; }

    // A request frame: a 528-byte header (size, flags, body size, tag, UTF-16LE method) and the
    // body holding `message` as a length-prefixed string.
    static std::string EncodeRequest(const std::string& method, std::uint32_t tag,
                                     bool reply_wanted, const std::string& message);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string session_;
    std::uint32_t next_tag_ = 1;
};

}  // namespace TQ
