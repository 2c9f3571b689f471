#include "zqf/network/server/internal/AsioHttpIo.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

namespace AsioHttpIo {

namespace {

namespace http = boost::beast::http;

// The most a read asks of the stream at once, as Boost.Beast's own read.
constexpr std::size_t kReadSize = 65536;

// Header bytes the parser took: a line that begins with a space or a tab continues the one
// before it (obs-fold), which the library would join; requests that do are refused. The parser
// takes header bytes up to the end of a line (the request line or a whole field), so
// `continued` (bytes of the header came before) says that the first byte begins a line too.
bool HasObsFold(const char* bytes, std::size_t size, bool continued) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != ' ' && bytes[i] != '\t') continue;
    if (i >= 2 ? bytes[i - 2] == '\r' && bytes[i - 1] == '\n' : i == 0 && continued) return true;
  }
  return false;
}

// One put of the buffered bytes, as http::async_read_some makes it, but the header on its own
// (the parser made lazy for it) so that its bytes can be checked. True when the read is over:
// the parser made progress or failed; false when it needs more bytes.
bool Parse(boost::beast::flat_buffer& buffer, http::basic_parser<true>& parser, std::size_t& total,
           boost::system::error_code& error) {
  const bool eager = parser.eager();
  for (;;) {
    const bool inHeader = !parser.is_header_done();
    const bool continued = parser.got_some();
    const auto data = buffer.data();
    if (inHeader) parser.eager(false);
    const std::size_t used = parser.put(data, error);
    if (inHeader) parser.eager(eager);
    if (inHeader && (!error || error == http::error::need_more) &&
        HasObsFold(static_cast<const char*>(data.data()), used, continued)) {
      error = http::error::bad_obs_fold;
    }
    total += used;
    buffer.consume(used);
    if (error == http::error::need_more) {
      error = {};
      return false;
    }
    // An eager read goes on into the body with what is left.
    if (error || !inHeader || !eager || parser.is_done() || buffer.size() == 0) return true;
  }
}

template <typename Stream>
void Complete(Stream& stream, const Strand& strand, Handler handler, boost::system::error_code error,
              std::size_t bytes) {
  boost::asio::post(stream.get_executor(), boost::asio::bind_executor(strand, [handler = std::move(handler), error,
                                                                               bytes] { handler(error, bytes); }));
}

// Reads once into the buffer, then parses; again while the parser needs more.
template <typename Stream>
void ReadThenParse(Stream& stream, boost::beast::flat_buffer& buffer, http::basic_parser<true>& parser,
                   const Strand& strand, Handler handler, std::size_t total) {
  const std::size_t size = boost::beast::read_size(buffer, kReadSize);
  if (size == 0 || buffer.max_size() - buffer.size() < size) {
    Complete(stream, strand, std::move(handler), http::error::buffer_overflow, total);
    return;
  }
  stream.async_read_some(
      buffer.prepare(size),
      boost::asio::bind_executor(strand, [&stream, &buffer, &parser, strand, handler = std::move(handler), total](
                                             boost::system::error_code error, std::size_t bytes) mutable {
        buffer.commit(bytes);
        if (error == boost::asio::error::eof) {
          if (parser.got_some()) {
            // The caller sees the end on its next read.
            error = {};
            parser.put_eof(error);
          } else {
            error = http::error::end_of_stream;
          }
          handler(error, total);
          return;
        }
        if (error) {
          handler(error, total);
          return;
        }
        if (Parse(buffer, parser, total, error)) {
          handler(error, total);
          return;
        }
        ReadThenParse(stream, buffer, parser, strand, std::move(handler), total);
      }));
}

}  // namespace

template <typename Stream>
void AsyncWriteSome(Stream& stream, const Buffers& buffers, const Strand& strand, Handler handler) {
  stream.async_write_some(buffers, boost::asio::bind_executor(strand, std::move(handler)));
}

template <typename Stream>
void AsyncReadSome(Stream& stream, boost::beast::flat_buffer& buffer, boost::beast::http::basic_parser<true>& parser,
                   const Strand& strand, Handler handler) {
  std::size_t total = 0;
  boost::system::error_code error;
  if (buffer.size() != 0 && Parse(buffer, parser, total, error)) {
    Complete(stream, strand, std::move(handler), error, total);
    return;
  }
  ReadThenParse(stream, buffer, parser, strand, std::move(handler), total);
}

template <typename Stream>
void AsyncReadSome(Stream& stream, boost::asio::mutable_buffer buffer, const Strand& strand, Handler handler) {
  stream.async_read_some(buffer, boost::asio::bind_executor(strand, std::move(handler)));
}

template <typename Stream>
void PostCompletion(Stream& stream, const Strand& strand, Handler handler, boost::system::error_code error) {
  boost::asio::post(stream.get_executor(),
                    boost::asio::bind_executor(strand, [handler = std::move(handler), error] { handler(error, 0); }));
}

template void AsyncWriteSome<Websocket::TcpSocket>(Websocket::TcpSocket&, const Buffers&, const Strand&, Handler);
template void AsyncWriteSome<Websocket::TlsStream>(Websocket::TlsStream&, const Buffers&, const Strand&, Handler);
template void AsyncReadSome<Websocket::TcpSocket>(Websocket::TcpSocket&, boost::beast::flat_buffer&,
                                                  boost::beast::http::basic_parser<true>&, const Strand&, Handler);
template void AsyncReadSome<Websocket::TlsStream>(Websocket::TlsStream&, boost::beast::flat_buffer&,
                                                  boost::beast::http::basic_parser<true>&, const Strand&, Handler);
template void AsyncReadSome<Websocket::TcpSocket>(Websocket::TcpSocket&, boost::asio::mutable_buffer, const Strand&,
                                                  Handler);
template void AsyncReadSome<Websocket::TlsStream>(Websocket::TlsStream&, boost::asio::mutable_buffer, const Strand&,
                                                  Handler);
template void PostCompletion<Websocket::TcpSocket>(Websocket::TcpSocket&, const Strand&, Handler,
                                                   boost::system::error_code);
template void PostCompletion<Websocket::TlsStream>(Websocket::TlsStream&, const Strand&, Handler,
                                                   boost::system::error_code);

}  // namespace AsioHttpIo
