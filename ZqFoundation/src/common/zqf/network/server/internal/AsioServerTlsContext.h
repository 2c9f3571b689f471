#pragma once

// The TLS side of the servers: the context every TLS connection factory builds once from its
// PEM texts, and the handshake that accepted sockets pass before a connection object exists.
// Private to the server families: it brings Boost.Asio's TLS stream.

#include <zqf/network/server/AsioHttpConnectionFactory.h>

#include "zqf/network/server/internal/AsioAcceptedSocket.h"

#include <boost/asio/ssl/context.hpp>

#include <functional>
#include <memory>
#include <string>

// A server context of the generic TLS method with TLS 1.2 as its least version (whose suites are
// ECDHE with AES-GCM or ChaCha20-Poly1305 only; TLS 1.3 keeps OpenSSL's suites), no compression,
// no client certificates, over a PEM certificate chain (the server's certificate first) and an
// unencrypted PEM private key, both held in memory. Read-only once made; shared by every
// connection of one factory.
struct AsioServerTlsContext {
  // Logs "Unable to load certificate. Reason: %s" and rethrows what the TLS library threw
  // (boost::system::system_error) when the texts cannot be used.
  AsioServerTlsContext(const std::string& certificate, const std::string& privateKey);

  boost::asio::ssl::context context;
};

// Runs the server handshake on an accepted socket within options.tlsHandshakeTimeout (a socket
// that has not finished by then is closed); on success `connect` gets the stream. Failures are
// logged "Got error on handshake: %s" and the socket closes.
void AsioAcceptTlsConnection(const std::shared_ptr<AsioServerTlsContext>& context, AsioAcceptedSocket&& socket,
                             const AsioHttpConnectionOptions& options,
                             std::function<void(std::shared_ptr<Websocket::TlsStream>)> connect);
