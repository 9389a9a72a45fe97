// Real servers and peers for tests, each started on 127.0.0.1 in its own directory and stopped
// by its destructor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace TQ::testing {

// Whether nginx keeps a connection open for more requests or closes it after every reply
// (`keepalive_timeout 0;`), which makes a web seed reconnect for each request.
enum class HttpConnections { kKeepAlive, kCloseAfterReply };

// nginx serving `root` with byte ranges; limit_rate_bytes > 0 slows every response down, and
// requests_per_second > 0 paces all requests together (small block requests slip through a
// per-response rate).
class NginxServer {
public:
    explicit NginxServer(const std::string& root, uint64_t limit_rate_bytes = 0,
                         unsigned requests_per_second = 0,
                         HttpConnections connections = HttpConnections::kKeepAlive);
    uint16_t port() const { return port_; }
    std::string Url(const std::string& rel_path = "") const;
    // One line per request: "<method> <uri> <status> <body bytes sent> range=<Range header>
    // conn=<connection serial number>".
    std::vector<std::string> AccessLog() const;

private:
    TempDir dir_;
    uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> proc_;
};

// opentracker serving the whitelisted info-hashes (40 hex digits each).
class OpenTracker {
public:
    explicit OpenTracker(const std::vector<std::string>& info_hashes_hex,
                         const std::string& ip = "127.0.0.1");
    uint16_t port() const { return port_; }
    std::string AnnounceUrl() const;

private:
    TempDir dir_;
    std::string ip_;
    uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> proc_;
};

// aria2 seeding a torrent whose data lies in data_dir; only the tracker brings peers together
// (no DHT, LPD or peer exchange).
class Aria2Seeder {
public:
    Aria2Seeder(const std::string& torrent_path, const std::string& data_dir,
                uint64_t max_upload_bytes_per_second = 0);
    uint16_t port() const { return port_; }
    const std::string& log_path() const { return log_; }

private:
    TempDir dir_;
    uint16_t port_ = 0;
    std::string log_;
    std::unique_ptr<ChildProcess> proc_;
};

}  // namespace TQ::testing
