#pragma once

#include <zqf/network/wsclient/WebsocketClientMessage.h>
#include <zqf/signal/ZqConnection.h>

#include <functional>
#include <memory>
#include <string>

namespace Websocket {

// A local registration for the updates of one name. Dropping it does not unsubscribe.
struct ZqWebsocketSubscribeConnection {
  std::string name;
  ZqConnection connection;
};

// A command channel as its caller sees it: commands with ids whose answers come back to their
// callbacks, and updates delivered to subscribers by name. Any thread.
class ClientCommandSession {
 public:
  using AnswerCallback = std::function<void(const WebsocketClientMessage&)>;

  virtual ~ClientCommandSession() = default;
  // The connection is open and being read.
  virtual bool IsRunning() const = 0;
  virtual void Close() = 0;
  // Sends the command; its answer (or an error response "Timed out" once the command time-out
  // has passed without one) reaches the callback once.
  virtual void SendCommand(const std::string& id, const WebsocketClientMessage& message, AnswerCallback callback) = 0;
  virtual std::shared_ptr<ZqWebsocketSubscribeConnection> Subscribe(const std::string& name,
                                                                    AnswerCallback callback) = 0;
  virtual void Unsubscribe(const std::shared_ptr<ZqWebsocketSubscribeConnection>& subscription) = 0;
};

}  // namespace Websocket
