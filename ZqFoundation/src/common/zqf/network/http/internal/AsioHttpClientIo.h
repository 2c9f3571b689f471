#pragma once

// The steps of the HTTP clients (HTTPS sessions, URL requests) on Boost.Beast's TCP and TLS
// streams, each with its completion handler held in a std::function: every step's operation is
// compiled once, in AsioHttpClientIo.cpp, however many clients and call sites take it. A
// handler runs as the library runs its own: on the executor of the stream or resolver. Private
// to the HTTP family.

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <cstddef>
#include <functional>
#include <string>

namespace AsioHttpClientIo {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using Endpoints = boost::asio::ip::tcp::resolver::results_type;
using ResolveHandler = std::function<void(boost::system::error_code error, Endpoints endpoints)>;
using ConnectHandler =
    std::function<void(boost::system::error_code error, const boost::asio::ip::tcp::endpoint& endpoint)>;
using HandshakeHandler = std::function<void(boost::system::error_code error)>;
using WriteHandler = std::function<void(boost::system::error_code error, std::size_t bytes)>;

void AsyncResolve(boost::asio::ip::tcp::resolver& resolver, const std::string& host, const std::string& port,
                  ResolveHandler handler);
// To the first of `endpoints` that accepts, within the stream's expiry.
void AsyncConnect(boost::beast::tcp_stream& stream, const Endpoints& endpoints, ConnectHandler handler);
// The client's side of the TLS handshake.
void AsyncHandshake(TlsStream& stream, HandshakeHandler handler);
// All of `buffer`; its memory stays valid until `handler` has run.
void AsyncWrite(TlsStream& stream, boost::asio::const_buffer buffer, WriteHandler handler);
void AsyncWrite(boost::beast::tcp_stream& stream, boost::asio::const_buffer buffer, WriteHandler handler);

// The bytes Beast's serializer makes of `request`: its header and body as http::async_write
// would send them.
template <typename Body, typename Fields>
std::string SerializedRequest(const boost::beast::http::request<Body, Fields>& request) {
  boost::beast::http::request_serializer<Body, Fields> serializer(request);
  std::string text;
  boost::system::error_code error;
  while (!error && !serializer.is_done()) {
    serializer.next(error, [&](boost::system::error_code& visitError, const auto& buffers) {
      visitError = {};
      std::size_t bytes = 0;
      for (const boost::asio::const_buffer buffer : boost::beast::buffers_range_ref(buffers)) {
        text.append(static_cast<const char*>(buffer.data()), buffer.size());
        bytes += buffer.size();
      }
      serializer.consume(bytes);
    });
  }
  if (error) throw boost::system::system_error(error);
  return text;
}

}  // namespace AsioHttpClientIo
