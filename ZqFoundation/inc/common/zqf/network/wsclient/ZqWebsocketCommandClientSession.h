#pragma once

#include <zqf/network/websocket/WebsocketSession.h>
#include <zqf/network/wsclient/ClientCommandSession.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace Websocket {

// A command channel over one asynchronous websocket connection: the WebsocketSession the
// connection calls and the ClientCommandSession its caller uses. Commands sent before the
// connection opens are queued and go out first, in order. Answers find their callbacks by id
// (a reply with an unknown id is logged and dropped); a command that gets no answer within the
// command time-out (10 s unless given) has its callback called once with an error response whose
// body holds "error": "Timed out"; one still waiting when the connection fails or closes gets
// "error": "Connection failed" or "Connection closed" at once. Two read time-outs without a message or pong between
// them: a ping, then a close. A session is not reconnected; subscriptions belong to it, not to the connection.
//
// Threads: connection callbacks on the connection's threads, the rest on any thread; answer
// callbacks run without a lock, update callbacks under the subscriptions lock (they must not
// subscribe or unsubscribe). Always held by std::shared_ptr.
class ZqWebsocketCommandClientSession : public WebsocketSession,
                                        public ClientCommandSession,
                                        public std::enable_shared_from_this<ZqWebsocketCommandClientSession> {
 public:
  using Callback = std::function<void()>;
  using ErrorCallback = std::function<void(const WebsocketErrorCode&)>;

  static constexpr std::chrono::milliseconds kDefaultCommandTimeout{10000};

  // All three callbacks must be set (std::invalid_argument otherwise).
  ZqWebsocketCommandClientSession(std::shared_ptr<const WebsocketClientMessageFormat> format, Callback connected,
                                  Callback closed, ErrorCallback error,
                                  std::chrono::milliseconds commandTimeout = kDefaultCommandTimeout);
  ~ZqWebsocketCommandClientSession() override;

  void OnAccept(const WebsocketErrorCode& error, ZqAsyncWebsocketConnection* connection) override;
  void OnWrite(const WebsocketErrorCode& error, ZqAsyncWebsocketConnection* connection) override;
  void OnClose(const WebsocketErrorCode& error, ZqAsyncWebsocketConnection* connection) override;
  void OnRead(std::shared_ptr<ZqWebSocketData> message, const WebsocketErrorCode& error,
              ZqAsyncWebsocketConnection* connection) override;
  void OnTimeout(ZqAsyncWebsocketConnection* connection) override;
  void OnPong(ZqAsyncWebsocketConnection* connection) override;

  bool IsRunning() const override;
  void Close() override;
  void SendCommand(const std::string& id, const WebsocketClientMessage& message, AnswerCallback callback) override;
  std::shared_ptr<ZqWebsocketSubscribeConnection> Subscribe(const std::string& name, AnswerCallback callback) override;
  void Unsubscribe(const std::shared_ptr<ZqWebsocketSubscribeConnection>& subscription) override;

  // Sends without waiting for an answer.
  void SendCommand(const std::string& id, const WebsocketClientMessage& message);
  // Registers the answer callback of an id; an id already waiting keeps its first callback.
  void AddCommandHandler(const std::string& id, AnswerCallback callback, const WebsocketClientMessage& command = {});
  // Answers every command older than the command time-out with "Timed out".
  void DeleteExpiredCommands();

 private:
  struct Impl;
  struct PendingCommandEntry;
  // Answers every command still waiting with an error response {"error": reason}.
  void FailPendingCommands(const std::string& reason);
  static void Answer(PendingCommandEntry& command, const std::string& error);
  void HandleMessage(const WebsocketClientMessage& message, const std::string& key);
  void ArmExpiry();

  std::unique_ptr<Impl> mImpl;
};

}  // namespace Websocket
