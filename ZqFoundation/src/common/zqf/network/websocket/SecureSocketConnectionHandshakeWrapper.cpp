#include "zqf/network/websocket/internal/SecureSocketConnectionHandshakeWrapper.h"

#include <zqf/log/ZqLog.h>

#include <utility>

SecureSocketConnectionHandshakeWrapper::SecureSocketConnectionHandshakeWrapper(Websocket::TcpSocket&& socket,
                                                                               boost::asio::ssl::context& context)
    : mStream(std::make_shared<Websocket::TlsStream>(std::move(socket), context)) {}

void SecureSocketConnectionHandshakeWrapper::Handshake(boost::asio::ssl::stream_base::handshake_type type,
                                                       Callback callback, ErrorCallback onError) {
  mStream->async_handshake(
      type, [self = shared_from_this(), callback = std::move(callback), onError = std::move(onError)](
                const boost::system::error_code& error) { self->OnHandshake(error, callback, onError); });
}

void SecureSocketConnectionHandshakeWrapper::OnHandshake(const boost::system::error_code& error,
                                                         const Callback& callback, const ErrorCallback& onError) {
  if (error) {
    ZqPrintError("Got error on handshake: %s", error.message().c_str());
    mStream.reset();
    if (onError) onError(error);
    return;
  }
  try {
    callback(std::move(mStream));
  } catch (const std::exception& e) {
    ZqPrintError("%s got error on handshake: %s", __PRETTY_FUNCTION__, e.what());
  }
}
