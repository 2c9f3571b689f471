/*
 * Starts the resolve, connect, TLS handshake and write steps of an HTTP client on Boost.Asio,
 * whose handlers run later on the I/O context.
 */
#include "zqf/network/http/internal/AsioHttpClientIo.h"

#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/write.hpp>

namespace AsioHttpClientIo {

void AsyncResolve(boost::asio::ip::tcp::resolver& resolver, const std::string& host, const std::string& port,
                  ResolveHandler handler) {
  resolver.async_resolve(host, port, std::move(handler));
}

void AsyncConnect(boost::beast::tcp_stream& stream, const Endpoints& endpoints, ConnectHandler handler) {
  stream.async_connect(endpoints, std::move(handler));
}

void AsyncHandshake(TlsStream& stream, HandshakeHandler handler) {
  stream.async_handshake(boost::asio::ssl::stream_base::client, std::move(handler));
}

// Ends when the whole buffer is written or a write fails. The bytes are not copied, so the caller
// keeps them until the handler runs.
void AsyncWrite(TlsStream& stream, boost::asio::const_buffer buffer, WriteHandler handler) {
  boost::asio::async_write(stream, buffer, std::move(handler));
}

void AsyncWrite(boost::beast::tcp_stream& stream, boost::asio::const_buffer buffer, WriteHandler handler) {
  boost::asio::async_write(stream, buffer, std::move(handler));
}

}  // namespace AsioHttpClientIo
