#pragma once

// Writing HTTP answers on the servers' streams, as Boost.Beast's http::async_write_some and
// http::async_write do, but with the completion handler held in a std::function: the stream's
// write operation (with its TLS layers) is compiled once per stream type, in AsioHttpWrite.cpp,
// instead of once per message body and call site. Private to the server families.

#include "zqf/network/websocket/internal/ZqAsioWebsocketConnection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace AsioHttpWrite {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using Handler = std::function<void(const boost::system::error_code& error, std::size_t bytes)>;
using Buffers = std::vector<boost::asio::const_buffer>;

// One write_some of `buffers` on `stream`; `handler` runs on `strand`. The memory the buffers
// point to stays valid until then.
template <typename Stream>
void AsyncWriteSome(Stream& stream, const Buffers& buffers, const Strand& strand, Handler handler);

// Posts `handler` with `error` and no bytes through the stream's executor; it runs on `strand`.
template <typename Stream>
void PostCompletion(Stream& stream, const Strand& strand, Handler handler, boost::system::error_code error);

extern template void AsyncWriteSome<Websocket::TcpSocket>(Websocket::TcpSocket&, const Buffers&, const Strand&,
                                                          Handler);
extern template void AsyncWriteSome<Websocket::TlsStream>(Websocket::TlsStream&, const Buffers&, const Strand&,
                                                          Handler);
extern template void PostCompletion<Websocket::TcpSocket>(Websocket::TcpSocket&, const Strand&, Handler,
                                                          boost::system::error_code);
extern template void PostCompletion<Websocket::TlsStream>(Websocket::TlsStream&, const Strand&, Handler,
                                                          boost::system::error_code);

// As http::async_write_some: writes the serializer's next buffers once and consumes what went
// out. A serializer that is done, or whose body has nothing yet (need_buffer), completes with no
// bytes. `serializer` lives until `handler` has run.
template <typename Stream, bool isRequest, typename Body, typename Fields>
void AsyncWriteSome(Stream& stream, boost::beast::http::serializer<isRequest, Body, Fields>& serializer,
                    const Strand& strand, Handler handler) {
  boost::system::error_code error;
  if (!serializer.is_done()) {
    Buffers buffers;
    bool invoked = false;
    serializer.next(error, [&](boost::system::error_code& visitError, const auto& next) {
      invoked = true;
      visitError = {};
      for (auto it = boost::asio::buffer_sequence_begin(next); it != boost::asio::buffer_sequence_end(next); ++it) {
        buffers.emplace_back(*it);
      }
    });
    if (!error && invoked) {
      AsyncWriteSome(
          stream, buffers, strand,
          [&serializer, handler = std::move(handler)](const boost::system::error_code& writeError, std::size_t bytes) {
            if (!writeError) serializer.consume(bytes);
            handler(writeError, bytes);
          });
      return;
    }
  }
  PostCompletion(stream, strand, std::move(handler), error);
}

// As http::async_write: writes the whole message (header and body) of `serializer`; `handler`
// gets the bytes written in all. `serializer` lives until `handler` has run.
template <typename Stream, bool isRequest, typename Body, typename Fields>
void AsyncWrite(Stream& stream, boost::beast::http::serializer<isRequest, Body, Fields>& serializer,
                const Strand& strand, Handler handler) {
  serializer.split(false);
  if (serializer.is_done()) {
    PostCompletion(stream, strand, std::move(handler), {});
    return;
  }
  struct Loop {
    static void Next(Stream& stream, boost::beast::http::serializer<isRequest, Body, Fields>& serializer,
                     const Strand& strand, Handler handler, std::size_t total) {
      AsyncWriteSome(stream, serializer, strand,
                     [&stream, &serializer, strand, handler = std::move(handler), total](
                         const boost::system::error_code& error, std::size_t bytes) mutable {
                       total += bytes;
                       if (error || serializer.is_done()) {
                         handler(error, total);
                         return;
                       }
                       Next(stream, serializer, strand, std::move(handler), total);
                     });
    }
  };
  Loop::Next(stream, serializer, strand, std::move(handler), 0);
}

}  // namespace AsioHttpWrite
