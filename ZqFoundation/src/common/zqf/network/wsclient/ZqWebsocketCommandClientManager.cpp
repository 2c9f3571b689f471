#include "zqf/network/wsclient/ZqWebsocketCommandClientManager.h"

#include <zqf/network/wsclient/ZqAsioWebsocketClientManager.h>

#include <stdexcept>

namespace Websocket {

ZqWebsocketCommandClientManager::ZqWebsocketCommandClientManager(
    int kind, std::shared_ptr<ZqAsioWebsocketClientManager> manager,
    std::shared_ptr<const WebsocketClientMessageFormat> format, std::chrono::milliseconds commandTimeout)
    : mKind(kind), mManager(std::move(manager)), mFormat(std::move(format)), mCommandTimeout(commandTimeout) {
  if (!mManager || !mFormat) {
    throw std::invalid_argument("ZqWebsocketCommandClientManager: a client manager and a message format are needed");
  }
}

std::shared_ptr<ClientCommandSession> ZqWebsocketCommandClientManager::Create(
    const std::string& host, unsigned short port, const std::string& path,
    ZqWebsocketCommandClientSession::Callback connected, ZqWebsocketCommandClientSession::Callback closed,
    ZqWebsocketCommandClientSession::ErrorCallback error) const {
  auto session = std::make_shared<ZqWebsocketCommandClientSession>(mFormat, std::move(connected), std::move(closed),
                                                                   std::move(error), mCommandTimeout);
  mManager->Create(mKind, host, port, path, session);
  return session;
}

}  // namespace Websocket
