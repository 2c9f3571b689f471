#include <zqf/network/server/AsioHttpConnectionFactory.h>

#include "zqf/network/server/AsioHttpConnection.h"
#include "zqf/network/server/internal/AsioServerTlsContext.h"
#include "zqf/network/server/internal/AsioSocketClosing.h"

#include <utility>

SecureAsioHttpConnectionFactory::SecureAsioHttpConnectionFactory(const HttpServletProvider* provider,
                                                                 const std::string& certificate,
                                                                 const std::string& privateKey)
    : mProvider(provider), mContext(std::make_shared<AsioServerTlsContext>(certificate, privateKey)) {}

SecureAsioHttpConnectionFactory::~SecureAsioHttpConnectionFactory() = default;

void SecureAsioHttpConnectionFactory::Create(AsioAcceptedSocket&& socket, BlockingConnectionsManager* manager,
                                             AsioHttpConnectionOptions options) {
  auto unauthenticated = socket.unauthenticated;
  AsioAcceptTlsConnection(mContext, std::move(socket), options,
                          [provider = mProvider, manager, options,
                           unauthenticated = std::move(unauthenticated)](std::shared_ptr<Websocket::TlsStream> stream) {
                            auto connection = std::make_shared<AsioHttpConnection<Websocket::TlsStream>>(
                                std::move(stream), provider, manager, options);
                            connection->Start(&SecureSocketConnectionShutdownWrapper::Shutdown, unauthenticated);
                          });
}

void SecureAsioHttpConnectionFactory::Busy(AsioAcceptedSocket&& socket, BlockingConnectionsManager* manager,
                                           AsioHttpConnectionOptions options) {
  auto unauthenticated = socket.unauthenticated;
  AsioAcceptTlsConnection(mContext, std::move(socket), options,
                          [provider = mProvider, manager, options,
                           unauthenticated = std::move(unauthenticated)](std::shared_ptr<Websocket::TlsStream> stream) {
                            auto connection = std::make_shared<AsioHttpConnection<Websocket::TlsStream>>(
                                std::move(stream), provider, manager, options);
                            connection->StartBusy(&SecureSocketConnectionShutdownWrapper::Shutdown, unauthenticated);
                          });
}
