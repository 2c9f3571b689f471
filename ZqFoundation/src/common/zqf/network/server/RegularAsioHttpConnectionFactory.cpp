#include <zqf/network/server/AsioHttpConnectionFactory.h>

#include "zqf/network/server/AsioHttpConnection.h"
#include "zqf/network/server/internal/AsioAcceptedSocket.h"
#include "zqf/network/server/internal/AsioSocketClosing.h"

void RegularAsioHttpConnectionFactory::Create(AsioAcceptedSocket&& socket, BlockingConnectionsManager* manager,
                                              AsioHttpConnectionOptions options) {
  auto stream = std::make_shared<Websocket::TcpSocket>(std::move(socket.socket));
  auto connection = std::make_shared<AsioHttpConnection<Websocket::TcpSocket>>(stream, mProvider, manager, options);
  connection->Start(&RegularAsioSocketConnectionWrapper::ForceCloseSocket, std::move(socket.unauthenticated));
}

void RegularAsioHttpConnectionFactory::Busy(AsioAcceptedSocket&& socket, BlockingConnectionsManager* manager,
                                            AsioHttpConnectionOptions options) {
  auto stream = std::make_shared<Websocket::TcpSocket>(std::move(socket.socket));
  auto connection = std::make_shared<AsioHttpConnection<Websocket::TcpSocket>>(stream, mProvider, manager, options);
  connection->StartBusy(&RegularAsioSocketConnectionWrapper::ForceCloseSocket, std::move(socket.unauthenticated));
}
