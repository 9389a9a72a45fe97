/*
 * Serves HTTP from one background thread running an io_context, while the test's thread reads the
 * recorded targets and changes the response. Each connection goes from accept through one request
 * and one reply to shutdown. The mutex guards the recorded targets and the response, the two
 * things both threads touch. The free functions at the end take a recorded target apart:
 * QueryValue cuts out a value still encoded, and UrlDecode then turns it into raw bytes.
 */
#include "RecordingTracker.h"

#include <boost/asio.hpp>

#include <cctype>

namespace TQ::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct RecordingTracker::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<std::string> queries;
    // A bencoded dictionary with an interval of 1800 and an empty peers string, sent until
    // SetResponse replaces it.
    std::string response = "d8:intervali1800e5:peers0:e";

    // The handler calls Accept again, so one accept stays pending and io.run() has work to wait
    // for. An accept error ends the chain.
    void Accept() {
        acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec) return;
            Serve(std::make_shared<tcp::socket>(std::move(socket)));
            Accept();
        });
    }

    // The handlers hold shared pointers to the socket and buffer, which keeps both alive after
    // this function returns.
    void Serve(std::shared_ptr<tcp::socket> socket) {
        auto buf = std::make_shared<asio::streambuf>();
        asio::async_read_until(*socket, *buf, "\r\n\r\n",
                               [this, socket, buf](boost::system::error_code ec, std::size_t) {
                                   if (ec) return;
                                   std::istream in(buf.get());
                                   std::string method, target;
                                   in >> method >> target;
                                   std::string body;
                                   {
                                       // The target is recorded before the reply is written, so a
                                       // client that has its answer will find its request in
                                       // Queries(). Copying the response keeps the lock out of the
                                       // write.
                                       std::lock_guard<std::mutex> l(mutex);
                                       queries.push_back(target);
                                       body = response;
                                   }
                                   // asio::buffer does not copy, so the write handler owns the
                                   // string until the write ends.
                                   auto reply = std::make_shared<std::string>(
                                       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
                                       "Content-Length: " +
                                       std::to_string(body.size()) +
                                       "\r\nConnection: close\r\n\r\n" + body);
                                   asio::async_write(*socket, asio::buffer(*reply),
                                                     [socket, reply](boost::system::error_code,
                                                                     std::size_t) {
                                                         boost::system::error_code ignored;
                                                         socket->shutdown(tcp::socket::shutdown_both,
                                                                          ignored);
                                                     });
                               });
    }
};

RecordingTracker::RecordingTracker(const std::string& ip) : impl_(std::make_unique<Impl>()), ip_(ip) {
    tcp::endpoint ep(asio::ip::make_address(ip), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    // The first accept must be queued before the thread starts, since run() returns at once when
    // there is no work.
    impl_->Accept();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

RecordingTracker::~RecordingTracker() {
    // Stopping makes run() return without waiting for open connections; the join must come before
    // impl_ is destroyed.
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string RecordingTracker::AnnounceUrl() const {
    return "http://" + ip_ + ":" + std::to_string(port_) + "/announce";
}

std::vector<std::string> RecordingTracker::Queries() const {
    std::lock_guard<std::mutex> l(impl_->mutex);
    return impl_->queries;
}

void RecordingTracker::SetResponse(const std::string& bencoded) {
    std::lock_guard<std::mutex> l(impl_->mutex);
    impl_->response = bencoded;
}

std::string UrlDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after the percent sign; otherwise the sign is copied as
        // it stands. "%41+b" becomes "A b", while "%4" at the end stays "%4".
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else if (s[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string QueryValue(const std::string& target, const std::string& key) {
    auto q = target.find('?');
    if (q == std::string::npos) return {};
    std::string query = target.substr(q + 1);
    std::size_t pos = 0;
    // For "a=1&b=2" and key "b", the first pass ends at index 3 with "a=1", then pos becomes 4 and
    // the pair "b=2" yields "2". The first match wins when a key is repeated.
    while (pos <= query.size()) {
        auto amp = query.find('&', pos);
        std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == key) return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return {};
}

}  // namespace TQ::testing
