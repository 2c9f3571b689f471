#pragma once

// Writing HTTP answers on the servers' streams, as Boost.Beast's http::async_write_some and
// http::async_write do, but with the completion handler held in a std::function: the stream's
// write operation (with its TLS layers) is compiled once per stream type, in AsioHttpIo.cpp,
// instead of once per message body and call site. Private to the server families.

#include "zqf/network/websocket/internal/ZqAsioWebsocketConnection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace AsioHttpIo {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using Handler = std::function<void(const boost::system::error_code& error, std::size_t bytes)>;
using Buffers = std::vector<boost::asio::const_buffer>;

// One write_some of `buffers` on `stream`; `handler` runs on `strand`. The memory the buffers
// point to stays valid until then.
template <typename Stream>
void AsyncWriteSome(Stream& stream, const Buffers& buffers, const Strand& strand, Handler handler);

// As http::async_read_some: reads once (unless the buffer already holds enough) and parses what
// came; `handler` runs on `strand` with the bytes the parser took. `buffer` and `parser` live
// until then. A header with a line folded onto the one before (obs-fold) fails with
// http::error::bad_obs_fold.
template <typename Stream>
void AsyncReadSome(Stream& stream, boost::beast::flat_buffer& buffer, boost::beast::http::basic_parser<true>& parser,
                   const Strand& strand, Handler handler);

// One read_some of the stream's bytes into `buffer`; `handler` runs on `strand`.
template <typename Stream>
void AsyncReadSome(Stream& stream, boost::asio::mutable_buffer buffer, const Strand& strand, Handler handler);

// Posts `handler` with `error` and no bytes through the stream's executor; it runs on `strand`.
template <typename Stream>
void PostCompletion(Stream& stream, const Strand& strand, Handler handler, boost::system::error_code error);

extern template void AsyncWriteSome<Websocket::TcpSocket>(Websocket::TcpSocket&, const Buffers&, const Strand&,
                                                          Handler);
extern template void AsyncWriteSome<Websocket::TlsStream>(Websocket::TlsStream&, const Buffers&, const Strand&,
                                                          Handler);
extern template void AsyncReadSome<Websocket::TcpSocket>(Websocket::TcpSocket&, boost::beast::flat_buffer&,
                                                         boost::beast::http::basic_parser<true>&, const Strand&,
                                                         Handler);
extern template void AsyncReadSome<Websocket::TlsStream>(Websocket::TlsStream&, boost::beast::flat_buffer&,
                                                         boost::beast::http::basic_parser<true>&, const Strand&,
                                                         Handler);
extern template void AsyncReadSome<Websocket::TcpSocket>(Websocket::TcpSocket&, boost::asio::mutable_buffer,
                                                         const Strand&, Handler);
extern template void AsyncReadSome<Websocket::TlsStream>(Websocket::TlsStream&, boost::asio::mutable_buffer,
                                                         const Strand&, Handler);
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

// As http::async_read_header (`untilHeader`) or http::async_read: reads until the parser has the
// whole header, or the whole message; `handler` gets the bytes the parser took in all. `buffer`
// and `parser` live until `handler` has run.
template <typename Stream>
void AsyncRead(Stream& stream, boost::beast::flat_buffer& buffer, boost::beast::http::basic_parser<true>& parser,
               bool untilHeader, const Strand& strand, Handler handler) {
  struct Loop {
    static bool Done(const boost::beast::http::basic_parser<true>& parser, bool untilHeader) {
      return untilHeader ? parser.is_header_done() : parser.is_done();
    }
    static void Next(Stream& stream, boost::beast::flat_buffer& buffer, boost::beast::http::basic_parser<true>& parser,
                     bool untilHeader, const Strand& strand, Handler handler, std::size_t total) {
      AsyncReadSome(stream, buffer, parser, strand,
                    [&stream, &buffer, &parser, untilHeader, strand, handler = std::move(handler), total](
                        const boost::system::error_code& error, std::size_t bytes) mutable {
                      total += bytes;
                      if (error || Done(parser, untilHeader)) {
                        handler(error, total);
                        return;
                      }
                      Next(stream, buffer, parser, untilHeader, strand, std::move(handler), total);
                    });
    }
  };
  parser.eager(!untilHeader);
  if (Loop::Done(parser, untilHeader)) {
    PostCompletion(stream, strand, std::move(handler), {});
    return;
  }
  Loop::Next(stream, buffer, parser, untilHeader, strand, std::move(handler), 0);
}

}  // namespace AsioHttpIo
