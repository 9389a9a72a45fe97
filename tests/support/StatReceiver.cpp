/*
 * A single thread accepts a connection, reads one request, records it, waits while replies are
 * held, and then answers and closes. The test's thread steers it through fields guarded by m_, and
 * cv_ carries news both ways: new requests to WaitForRequests, and release or stop to Serve.
 * OpenStatBody stands apart from the server and decrypts a recorded body so that a test can check
 * its plain text.
 */
#include "StatReceiver.h"

#include <openssl/evp.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace TQ::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct StatReceiver::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
};

StatReceiver::StatReceiver() : impl_(std::make_unique<Impl>()) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    thread_ = std::thread(&StatReceiver::Serve, this);
}

StatReceiver::~StatReceiver() {
    {
        // Setting the flag under the lock means Serve cannot miss it between testing its wait
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    // Wake the blocking accept.
    boost::system::error_code ec;
    // Serve checks stop_ right after accept returns, so this throwaway connection is enough to end
    // it. The join comes before the members it uses are destroyed.
    tcp::socket wake(impl_->io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    thread_.join();
}

std::string StatReceiver::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<StatReceiver::Request> StatReceiver::Requests() const {
    std::lock_guard<std::mutex> lock(m_);
    return requests_;
}

bool StatReceiver::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

// A new call replaces what is left of the earlier count rather than adding to it.
void StatReceiver::FailNext(int count, unsigned status) {
    std::lock_guard<std::mutex> lock(m_);
    fail_count_ = count;
    fail_status_ = status;
}

void StatReceiver::SetResponse(unsigned status, std::string body, std::string location) {
    std::lock_guard<std::mutex> lock(m_);
    status_ = status;
    body_ = std::move(body);
    location_ = std::move(location);
}

void StatReceiver::Hold(bool hold) {
    {
        std::lock_guard<std::mutex> lock(m_);
        hold_ = hold;
    }
    cv_.notify_all();
}

// Connections are handled one after another, so a later client waits until the current one has
// been answered.
void StatReceiver::Serve() {
    for (;;) {
        tcp::socket socket(impl_->io);
        boost::system::error_code ec;
        impl_->acceptor.accept(socket, ec);
        {
            std::lock_guard<std::mutex> lock(m_);
            if (stop_)
                return;
        }
        if (ec)
            continue;
        boost::beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        // A body over 64 MiB makes the read fail, and the request is then neither recorded nor
        // answered.
        parser.body_limit(64 * 1024 * 1024);
        http::read(socket, buffer, parser, ec);
        if (ec)
            continue;
        const auto& req = parser.get();

        http::response<http::string_body> res;
        {
            std::unique_lock<std::mutex> lock(m_);
            // Recording comes before the wait below, so WaitForRequests can return while the reply
            // is still held.
            requests_.push_back(
                {std::string(req.method_string()), std::string(req.target()), req.body()});
            cv_.notify_all();
            // The wait releases m_, so the test can still call the setters. The reply is chosen
            // afterwards, so changes made during a hold apply to the held request.
            cv_.wait(lock, [this] { return !hold_ || stop_; });
            if (fail_count_ > 0) {
                --fail_count_;
                res.result(fail_status_);
            } else {
                res.result(status_);
                res.body() = body_;
                if (!location_.empty())
                    res.set(http::field::location, location_);
            }
        }
        res.keep_alive(false);
        // Sets Content-Length from the body, so it must follow the choice of body above.
        res.prepare_payload();
        http::write(socket, res, ec);
        socket.shutdown(tcp::socket::shutdown_both, ec);
        cv_.notify_all();
    }
}

bool OpenStatBody(const std::string& body, const std::string& key, std::string& plain) {
    if (body.empty() || body.size() % 4 != 0)
        return false;
    std::string raw(body.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                            reinterpret_cast<const unsigned char*>(body.data()),
                            static_cast<int>(body.size()));
    if (n < 0)
        return false;
    // EVP_DecodeBlock counts padding as decoded bytes, so they are taken off here. A 40-character
    // body ending in "==" decodes to 30 bytes, of which 28 are real: nonce and tag around an empty
    // ciphertext.
    std::size_t pad = body.size() - body.find_last_not_of('=') - 1;
    raw.resize(static_cast<std::size_t>(n) - pad);
    if (raw.size() < 28)
        return false;

    unsigned char digest[32];
    unsigned int digest_len = 0;
    EVP_Digest(key.data(), key.size(), digest, &digest_len, EVP_sha256(), nullptr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    const std::size_t cipher_len = raw.size() - 28;
    std::string out(cipher_len, '\0');
    auto* dest = reinterpret_cast<unsigned char*>(out.data());
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    unsigned char tag[16];
    std::copy(bytes + 12 + cipher_len, bytes + raw.size(), tag);
    int len = 0;
    int tail = 0;
    // GCM's default nonce length is 12, so the first 12 bytes serve as they are. The tag must be
    // set before the final call, which checks it; plain is assigned only after that succeeds.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, digest, bytes) != 1 ||
        EVP_DecryptUpdate(ctx.get(), dest, &len, bytes + 12, static_cast<int>(cipher_len)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), dest + len, &tail) != 1) {
        return false;
    }
    plain = std::move(out);
    return true;
}

}  // namespace TQ::testing
