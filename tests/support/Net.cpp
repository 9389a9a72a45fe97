/*
 * Binding to port 0 lets the system choose a port, and a successful connect is the proof that a
 * server listens. The chosen port is released on return, so the caller's server can bind it.
 */
#include "Net.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <stdexcept>

namespace TQ::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

uint16_t FreeTcpPort() {
    asio::io_context io;
    boost::system::error_code ec;
    tcp::acceptor probe(io);
    probe.open(tcp::v4(), ec);
    if (!ec)
        probe.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
    if (ec)
        throw std::runtime_error("bind failed: " + ec.message());
    return probe.local_endpoint().port();
}

bool WaitForListener(const std::string& ip, uint16_t port, std::chrono::milliseconds timeout) {
    boost::system::error_code ec;
    // A malformed address fails here at once instead of polling until the time-out.
    const auto address = asio::ip::make_address(ip, ec);
    if (ec)
        return false;
    return WaitUntil(
        [&] {
            // Each attempt gets a new socket, so none inherits the state of a failed connect.
            asio::io_context io;
            tcp::socket s(io);
            boost::system::error_code connect_ec;
            s.connect(tcp::endpoint(address, port), connect_ec);
            return !connect_ec;
        },
        timeout);
}

}  // namespace TQ::testing
