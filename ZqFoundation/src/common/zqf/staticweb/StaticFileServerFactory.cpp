/*
 * Builds one static web server per accepted socket, over plain TCP or TLS. The plain factory wraps
 * the socket in a stream and starts a server on it straight away; the secure one first passes the
 * socket to a TLS accept step and starts the server from the callback that receives the finished
 * stream. In both, Create serves requests while Busy only sends the refusal answer, and the close
 * function handed over matches the kind of stream. The connection handler factory at the end
 * supplies a maker for each kind.
 */
#include <zqf/staticweb/StaticFileServerFactory.h>

#include "zqf/network/server/internal/AsioServerTlsContext.h"
#include "zqf/network/server/internal/AsioSocketClosing.h"
#include "zqf/staticweb/AsioStaticHttpServer.h"

#include <stdexcept>
#include <utility>

namespace {

// An answer's header and the pieces of its file go out at once, not after the peer's delayed
// acknowledgement.
void SendAtOnce(AsioAcceptedSocket& socket) {
  // A failure to set the option is dropped on purpose: the connection still works without it, only
  // with possible delays.
  boost::system::error_code ignored;
  socket.socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

}  // namespace

void RegularStaticFileServerFactory::Create(AsioAcceptedSocket&& socket, BlockingConnectionsManager* /*manager*/,
                                            AsioHttpConnectionOptions options) {
  // Must come before the socket is moved into the stream, since the moved-from socket no longer
  // refers to the connection.
  SendAtOnce(socket);
  auto stream = std::make_shared<Websocket::TcpSocket>(std::move(socket.socket));
  auto server = std::make_shared<AsioStaticHttpServer<Websocket::TcpSocket>>(stream, mRoot.string(), mAliases, options);
  // The local pointer ends with this call, so from here on the server lives through the pending
  // operations that hold it.
  server->Start(&RegularAsioSocketConnectionWrapper::ForceCloseSocket);
}

void RegularStaticFileServerFactory::Busy(AsioAcceptedSocket&& socket, BlockingConnectionsManager* /*manager*/,
                                          AsioHttpConnectionOptions options) {
  auto stream = std::make_shared<Websocket::TcpSocket>(std::move(socket.socket));
  auto server = std::make_shared<AsioStaticHttpServer<Websocket::TcpSocket>>(stream, mRoot.string(), mAliases, options);
  server->StartBusy(&RegularAsioSocketConnectionWrapper::ForceCloseSocket);
}

// The certificate and key are used only here, to build one TLS context that all connections of
// this factory share.
SecureStaticFileServerFactory::SecureStaticFileServerFactory(std::filesystem::path root,
                                                             std::map<std::string, std::string> aliases,
                                                             const std::string& certificate,
                                                             const std::string& privateKey)
    : mRoot(std::move(root)),
      mAliases(std::move(aliases)),
      mContext(std::make_shared<AsioServerTlsContext>(certificate, privateKey)) {}

SecureStaticFileServerFactory::~SecureStaticFileServerFactory() = default;

void SecureStaticFileServerFactory::Create(AsioAcceptedSocket&& socket, BlockingConnectionsManager* /*manager*/,
                                           AsioHttpConnectionOptions options) {
  SendAtOnce(socket);
  // The callback owns copies of the root, aliases and options and does not capture this, so it
  // does not depend on the factory still existing when the stream is ready.
  AsioAcceptTlsConnection(
      mContext, std::move(socket), options,
      [root = mRoot.string(), aliases = mAliases, options](std::shared_ptr<Websocket::TlsStream> stream) {
        auto server =
            std::make_shared<AsioStaticHttpServer<Websocket::TlsStream>>(std::move(stream), root, aliases, options);
        server->Start(&SecureSocketConnectionShutdownWrapper::Shutdown);
      });
}

void SecureStaticFileServerFactory::Busy(AsioAcceptedSocket&& socket, BlockingConnectionsManager* /*manager*/,
                                         AsioHttpConnectionOptions options) {
  AsioAcceptTlsConnection(
      mContext, std::move(socket), options,
      [root = mRoot.string(), aliases = mAliases, options](std::shared_ptr<Websocket::TlsStream> stream) {
        auto server =
            std::make_shared<AsioStaticHttpServer<Websocket::TlsStream>>(std::move(stream), root, aliases, options);
        server->StartBusy(&SecureSocketConnectionShutdownWrapper::Shutdown);
      });
}

std::unique_ptr<AsioHttpConnectionHandler> StaticFileServerConnectionHandlerFactory::operator()(
    const ConnectionHandlerState& state) const {
  // Both makers borrow this, and the second also borrows state for its certificate and key, so
  // they must not be called after either is gone.
  return MakeConnectionHandler(
      state, [this] { return std::make_shared<RegularStaticFileServerFactory>(mRoot, mAliases); },
      [this, &state] {
        return std::make_shared<SecureStaticFileServerFactory>(mRoot, mAliases, state.certificate, state.privateKey);
      });
}
