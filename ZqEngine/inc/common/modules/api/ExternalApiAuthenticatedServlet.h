#pragma once

#include <modules/api/ExternalApiServlet.h>

#include <zqf/api/framework/AccessLevel.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace Api {

// Who decides the level of an authenticating client: the access controller (its tokens and
// default level) and a floor every client gets at least.
struct ExternalApiAuthenticator {
  std::shared_ptr<ExternalApiAccessController> accessController;
  AccessLevel floorAccessLevel = static_cast<AccessLevel>(0);
};

// The session of a client that must prove its rights: its first frame decides the level, the
// largest of the level of the token in {"accessToken": ...} (0 for none or an unknown one), the
// default level and the floor. A level of 0 or less is refused with {"error": "Not authorized"}
// and the connection closed; otherwise the factory makes the API for that level, the client gets
// {"authorized": <level text>}, then the initial responses, and an inner ExternalApiSession
// serves every later event. A first frame without "accessToken" (a command, binary data, text
// that is not JSON) is then handled as the inner session's first frame. Until the level is known,
// the server bounds the connection as an unauthenticated one (AwaitsAuthentication): the time the
// factory takes (a busy host may take seconds) does not count against the client. The token is
// never logged. Threads: the server's I/O threads; before authentication one read is pending at a time.
class AuthenticatedExternalApiSession : public WebsocketSession {
 public:
  using ApiFactory =
      std::function<std::unique_ptr<IExternalApi<ZqKeyValueList>>(AccessLevel level, const std::string& remoteAddress)>;

  // Throws std::runtime_error "Missing token authenticator" for an empty authenticator.
  AuthenticatedExternalApiSession(ApiFactory apiFactory, std::shared_ptr<ExternalApiAccessController> accessController,
                                  std::shared_ptr<ExternalApiAuthenticator> authenticator, std::string remoteAddress);

  void OnAccept(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection* connection) override;
  void OnWrite(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection* connection) override;
  void OnClose(const WebsocketErrorCode& error, Websocket::ZqAsyncWebsocketConnection* connection) override;
  void OnRead(std::shared_ptr<ZqWebSocketData> message, const WebsocketErrorCode& error,
              Websocket::ZqAsyncWebsocketConnection* connection) override;
  void OnTimeout(Websocket::ZqAsyncWebsocketConnection* connection) override;
  void OnPong(Websocket::ZqAsyncWebsocketConnection* connection) override;
  // True: until the first frame has authorized the client, the server bounds the connection
  // (its time, its count among the port's unauthenticated ones, the first frame's size).
  bool AwaitsAuthentication() const override { return true; }
  // OnWrite only hands the report to the inner session, whose OnWrite returns at once.
  bool WriteReportReturnsAtOnce() const override { return true; }

  // The API for the first frame's level (none when refused) and the reply to send. `granted`
  // (when set) runs once a level above 0 is granted, before the factory makes the API.
  std::pair<std::unique_ptr<IExternalApi<ZqKeyValueList>>, ZqKeyValueList> AuthenticateAndInitialize(
      const std::shared_ptr<ZqWebSocketData>& frame, const std::function<void()>& granted = {});
  AccessLevel GetAccessLevelFromMessage(const std::shared_ptr<ZqWebSocketData>& frame) const;
  void WriteKvl(const ZqKeyValueList& message, Websocket::ZqAsyncWebsocketConnection* connection) const;

 private:
  std::unique_ptr<ExternalApiSession<ZqKeyValueList>> mInnerSession;
  // The inner session for the callbacks that may run beside the first read on other threads.
  std::atomic<ExternalApiSession<ZqKeyValueList>*> mInner{nullptr};
  ApiFactory mApiFactory;
  std::shared_ptr<ExternalApiAccessController> mAccessController;
  std::shared_ptr<ExternalApiAuthenticator> mAuthenticator;
  ApiPingWatch mPingWatch;
  std::string mRemoteAddress;
};

// The servlet of an authenticated API path: each websocket client gets an
// AuthenticatedExternalApiSession; plain HTTP requests get 404 and a closed connection.
class ExternalApiAuthenticatedServlet : public HttpServlet {
 public:
  using ApiFactory = AuthenticatedExternalApiSession::ApiFactory;

  ExternalApiAuthenticatedServlet(ApiFactory apiFactory, std::shared_ptr<ExternalApiAccessController> accessController,
                                  std::shared_ptr<ExternalApiAuthenticator> authenticator)
      : mApiFactory(std::move(apiFactory)),
        mAccessController(std::move(accessController)),
        mAuthenticator(std::move(authenticator)) {}

  void HandleGet(const HttpServletRequest& request, HttpServletResponse& response) override;
  std::unique_ptr<WebsocketSession> CreateWebsocketSession(const HttpServletRequest& request,
                                                           const std::string& remoteAddress) const override;

 private:
  ApiFactory mApiFactory;
  std::shared_ptr<ExternalApiAccessController> mAccessController;
  std::shared_ptr<ExternalApiAuthenticator> mAuthenticator;
};

}  // namespace Api
