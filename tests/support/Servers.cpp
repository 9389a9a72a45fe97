#include "Servers.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/asio.hpp>

#include "Net.h"

namespace TQ::testing {
namespace {

// The whole answer to a plain HTTP/1.0 GET; empty when the connection fails.
std::string HttpGet(const std::string& ip, uint16_t port, const std::string& target) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect({asio::ip::make_address(ip), port}, ec);
    if (ec)
        return {};
    const std::string req = "GET " + target + " HTTP/1.0\r\nHost: " + ip + "\r\n\r\n";
    asio::write(s, asio::buffer(req), ec);
    std::string out;
    asio::read(s, asio::dynamic_buffer(out), ec);
    return out;
}

}  // namespace

NginxServer::NginxServer(const std::string& root, uint64_t limit_rate_bytes,
                         unsigned requests_per_second, HttpConnections connections)
    : dir_("rrz-nginx") {
    port_ = FreeTcpPort();
    const std::string d = dir_.path();
    std::ostringstream conf;
    // master_process off: one process, running as the test's user, no privilege drop
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n"
         << "  log_format ranges '$request_method $uri $status $body_bytes_sent "
            "range=$http_range conn=$connection';\n"
         << "  access_log " << d << "/access.log ranges;\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  types { application/octet-stream bin; }\n"
         << "  default_type application/octet-stream;\n"
         << "  sendfile on;\n";
    if (connections == HttpConnections::kCloseAfterReply)
        conf << "  keepalive_timeout 0;\n";
    if (requests_per_second > 0)
        conf << "  limit_req_zone $binary_remote_addr zone=paced:1m rate=" << requests_per_second
             << "r/s;\n";
    conf << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << ";\n"
         << "    root " << root << ";\n"
         << "    location / {\n";
    // Small sendfile calls: over loopback one call would take a whole range before the limit
    // applies.
    if (limit_rate_bytes > 0)
        conf << "      limit_rate " << limit_rate_bytes << ";\n      sendfile_max_chunk 16k;\n";
    // Requests beyond the rate wait in the queue rather than being refused.
    if (requests_per_second > 0)
        conf << "      limit_req zone=paced burst=10000;\n";
    conf << "    }\n  }\n}\n";
    WriteFile(d + "/nginx.conf", conf.str());
    proc_ = ChildProcess::Start({"nginx", "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
                                {}, d + "/stdout.log");
    if (!WaitForListener("127.0.0.1", port_))
        throw std::runtime_error("nginx did not start: " + ReadFile(d + "/error.log"));
}

std::string NginxServer::Url(const std::string& rel_path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + rel_path;
}

std::vector<std::string> NginxServer::AccessLog() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir_.path() + "/access.log"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

OpenTracker::OpenTracker(const std::vector<std::string>& info_hashes_hex, const std::string& ip)
    : dir_("rrz-opentracker"), ip_(ip) {
    std::string list;
    for (const auto& h : info_hashes_hex)
        list += h + "\n";
    // read after the privilege drop, relative to -d
    WriteFile(dir_.path() + "/whitelist", list);
    port_ = FreeTcpPort();
    uint16_t udp = FreeTcpPort();
    std::vector<std::string> argv = {"opentracker", "-i", ip_, "-p", std::to_string(port_)};
    argv.insert(argv.end(), {"-P", std::to_string(udp), "-d", dir_.path(), "-w", "whitelist"});
    // It will not run as root, and its own switch to "nobody" would clear the signal that ends it
    // with the test; so it starts as "nobody", with that signal set again after the switch.
    if (const passwd* nobody = ::getpwnam("nobody"); ::geteuid() == 0 && nobody != nullptr) {
        argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                   "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups",
                                   "--pdeathsig=KILL"});
        argv.insert(argv.end(), {"-u", "nobody"});
    }
    proc_ = ChildProcess::Start(argv, {}, dir_.path() + "/log");
    if (!WaitForListener(ip_, port_))
        throw std::runtime_error("opentracker did not start: " + ReadFile(dir_.path() + "/log"));
    // It listens before its loader thread has read the whitelist; until then every announce is
    // refused. A stopped announce is answered without the whitelist, so the probe announces for
    // real and then leaves, taking its peer out again.
    if (info_hashes_hex.empty())
        return;
    std::string escaped;
    for (std::size_t i = 0; i + 1 < info_hashes_hex[0].size(); i += 2)
        escaped += "%" + info_hashes_hex[0].substr(i, 2);
    const std::string probe = "/announce?info_hash=" + escaped +
                              "&peer_id=-PROBE-0000000000000&port=1&uploaded=0&downloaded=0"
                              "&left=0&compact=1&numwant=0";
    if (!WaitUntil(
            [&] {
                const std::string answer = HttpGet(ip_, port_, probe);
                return !answer.empty() && answer.find("failure reason") == std::string::npos;
            },
            std::chrono::seconds(10))) {
        throw std::runtime_error("opentracker did not load its whitelist");
    }
    if (HttpGet(ip_, port_, probe + "&event=stopped").empty())
        throw std::runtime_error("opentracker did not take the probe's stop");
}

std::string OpenTracker::AnnounceUrl() const {
    return "http://" + ip_ + ":" + std::to_string(port_) + "/announce";
}

Aria2Seeder::Aria2Seeder(const std::string& torrent_path, const std::string& data_dir,
                         uint64_t max_upload_bytes_per_second)
    : dir_("rrz-aria2") {
    port_ = FreeTcpPort();
    log_ = dir_.path() + "/aria2.log";
    std::vector<std::string> argv = {
        "aria2c",
        "--seed-ratio=0.0",
        "--seed-time=60",
        "--check-integrity=true",
        "--dir=" + data_dir,
        "--listen-port=" + std::to_string(port_),
        "--enable-dht=false",
        "--enable-dht6=false",
        "--bt-enable-lpd=false",
        "--enable-peer-exchange=false",
        "--disable-ipv6=true",
        "--bt-seed-unverified=false",
        "--file-allocation=none",
        "--summary-interval=0",
        "--console-log-level=warn",
        "--auto-save-interval=0",
        "--save-session-interval=0",
        "--dht-file-path=" + dir_.path() + "/dht.dat",
        "--stop-with-process=" + std::to_string(::getpid()),
    };
    if (max_upload_bytes_per_second > 0)
        argv.push_back("--max-upload-limit=" + std::to_string(max_upload_bytes_per_second));
    argv.push_back(torrent_path);
    proc_ = ChildProcess::Start(argv, {{"HOME", dir_.path()}}, log_);
    if (!WaitForListener("127.0.0.1", port_, std::chrono::seconds(60)))
        throw std::runtime_error("aria2 did not start seeding: " + ReadFile(log_));
}

}  // namespace TQ::testing
