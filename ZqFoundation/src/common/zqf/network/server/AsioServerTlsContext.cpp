#include "zqf/network/server/internal/AsioServerTlsContext.h"

#include <zqf/log/ZqLog.h>

#include "zqf/network/websocket/internal/SecureSocketConnectionHandshakeWrapper.h"

#include <boost/asio/buffer.hpp>

#include <openssl/ssl.h>

#include <exception>
#include <utility>

namespace {

constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

boost::asio::ssl::context MakeContext(const std::string& certificate, const std::string& privateKey) {
  try {
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
    context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_compression);
    // The least version is the server's own choice, not left to the system's OpenSSL settings.
    if (SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION) != 1) {
      throw std::runtime_error("cannot set the least TLS version");
    }
    // TLS 1.2 only with forward secrecy and authenticated encryption: no static RSA key exchange,
    // no CBC. TLS 1.3 has only such suites; its list is OpenSSL's.
    if (SSL_CTX_set_cipher_list(context.native_handle(), kTls12Ciphers) != 1) {
      throw std::runtime_error("cannot set the TLS 1.2 cipher suites");
    }
    // No pass phrase: a protected key fails at once instead of prompting on a terminal.
    context.set_password_callback(
        [](std::size_t, boost::asio::ssl::context::password_purpose) { return std::string(); });
    context.use_certificate_chain(boost::asio::buffer(certificate.data(), certificate.size()));
    context.use_private_key(boost::asio::buffer(privateKey.data(), privateKey.size()), boost::asio::ssl::context::pem);
    return context;
  } catch (const std::exception& e) {
    ZqPrintError("Unable to load certificate. Reason: %s", e.what());
    throw;
  }
}

}  // namespace

AsioServerTlsContext::AsioServerTlsContext(const std::string& certificate, const std::string& privateKey)
    : context(MakeContext(certificate, privateKey)) {}

void AsioAcceptTlsConnection(const std::shared_ptr<AsioServerTlsContext>& context, AsioAcceptedSocket&& socket,
                             const AsioHttpConnectionOptions& options,
                             std::function<void(std::shared_ptr<Websocket::TlsStream>)> connect) {
  auto handshake = std::make_shared<SecureSocketConnectionHandshakeWrapper>(std::move(socket.socket), context->context);
  handshake->SetTimeout(options.tlsHandshakeTimeout);
  // Before the handshake starts: the connection object that follows it sets an end of its own.
  if (socket.unauthenticated) {
    socket.unauthenticated->SetEnd(
        [weak = std::weak_ptr<SecureSocketConnectionHandshakeWrapper>(handshake)](AsioUnauthenticatedEnd) {
          if (auto running = weak.lock()) running->Abort();
        });
  }
  // The context outlives the handshake: the stream refers to it.
  handshake->Handshake(boost::asio::ssl::stream_base::server,
                       [context, connect = std::move(connect)](std::shared_ptr<Websocket::TlsStream> stream) {
                         connect(std::move(stream));
                       });
}
