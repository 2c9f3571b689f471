#include "zqf/network/server/internal/AsioHttpIo.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>

namespace AsioHttpIo {

template <typename Stream>
void AsyncWriteSome(Stream& stream, const Buffers& buffers, const Strand& strand, Handler handler) {
  stream.async_write_some(buffers, boost::asio::bind_executor(strand, std::move(handler)));
}

template <typename Stream>
void AsyncReadSome(Stream& stream, boost::beast::flat_buffer& buffer, boost::beast::http::basic_parser<true>& parser,
                   const Strand& strand, Handler handler) {
  boost::beast::http::async_read_some(stream, buffer, parser, boost::asio::bind_executor(strand, std::move(handler)));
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
template void PostCompletion<Websocket::TcpSocket>(Websocket::TcpSocket&, const Strand&, Handler,
                                                   boost::system::error_code);
template void PostCompletion<Websocket::TlsStream>(Websocket::TlsStream&, const Strand&, Handler,
                                                   boost::system::error_code);

}  // namespace AsioHttpIo
