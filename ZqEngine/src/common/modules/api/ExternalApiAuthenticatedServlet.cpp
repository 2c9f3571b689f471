#include <modules/api/ExternalApiAuthenticatedServlet.h>

#include <zqf/api/formatters/DataMessageFormatter.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/websocket/ZqAsyncWebsocketConnection.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace Api {

AuthenticatedExternalApiSession::AuthenticatedExternalApiSession(
    ApiFactory apiFactory, std::shared_ptr<ExternalApiAccessController> accessController,
    std::shared_ptr<ExternalApiAuthenticator> authenticator, std::string remoteAddress)
    : mApiFactory(std::move(apiFactory)),
      mAccessController(std::move(accessController)),
      mAuthenticator(std::move(authenticator)),
      mRemoteAddress(std::move(remoteAddress)) {
  if (!mAuthenticator) throw std::runtime_error("Missing token authenticator");
}

void AuthenticatedExternalApiSession::OnAccept(const WebsocketErrorCode& error,
                                               Websocket::ZqAsyncWebsocketConnection* connection) {
  if (error) {
    ZqPrintError("%s got error on accept: %s", __PRETTY_FUNCTION__, error.GetMessage().c_str());
    return;
  }
  connection->Read();
}

void AuthenticatedExternalApiSession::WriteKvl(const ZqKeyValueList& message,
                                               Websocket::ZqAsyncWebsocketConnection* connection) const {
  connection->WriteString(DataMessageFormatter<ZqKeyValueList>().Format(message));
}

AccessLevel AuthenticatedExternalApiSession::GetAccessLevelFromMessage(
    const std::shared_ptr<ZqWebSocketData>& frame) const {
  const auto value = [](AccessLevel level) { return static_cast<int32_t>(level); };
  const AccessLevel controllerDefault = mAuthenticator->accessController
                                            ? mAuthenticator->accessController->GetDefaultApiAccessLevel()
                                            : static_cast<AccessLevel>(0);
  const AccessLevel least =
      static_cast<AccessLevel>(std::max(value(controllerDefault), value(mAuthenticator->floorAccessLevel)));
  if (!frame || !frame->IsOfType(ZqWebSocketData::Text)) return least;
  try {
    const ZqKeyValueList message = DataMessageFormatter<ZqKeyValueList>().Parse(frame->GetString());
    if (!message.HasKey("accessToken")) return least;
    const std::string token = message.Get("accessToken").GetString();
    const AccessLevel granted = mAuthenticator->accessController
                                    ? mAuthenticator->accessController->ValidateToken(token)
                                    : static_cast<AccessLevel>(0);
    return static_cast<AccessLevel>(std::max(value(granted), value(least)));
  } catch (const std::exception& e) {
    // The frame may hold the token: only its length goes to the log.
    ZqPrintWarning("%s unable to parse message of %llu bytes. Got error: %s", __PRETTY_FUNCTION__,
                   static_cast<unsigned long long>(frame->Size()), e.what());
    return least;
  }
}

std::pair<std::unique_ptr<IExternalApi<ZqKeyValueList>>, ZqKeyValueList>
AuthenticatedExternalApiSession::AuthenticateAndInitialize(const std::shared_ptr<ZqWebSocketData>& frame,
                                                           const std::function<void()>& granted) {
  const AccessLevel level = GetAccessLevelFromMessage(frame);
  if (static_cast<int32_t>(level) <= 0) return {nullptr, ZqKeyValueList{{"error", "Not authorized"}}};
  if (granted) granted();
  try {
    if (!mApiFactory) throw std::bad_function_call();
    std::unique_ptr<IExternalApi<ZqKeyValueList>> api = mApiFactory(level, mRemoteAddress);
    if (!api) return {nullptr, ZqKeyValueList{{"error", "Unable to set up api"}}};
    return {std::move(api), ZqKeyValueList{{"authorized", AccessLevelText(level)}}};
  } catch (const std::exception& e) {
    return {nullptr, ZqKeyValueList{{"error", std::string("Unable to set up api (") + e.what() + ")"}}};
  }
}

void AuthenticatedExternalApiSession::OnRead(std::shared_ptr<ZqWebSocketData> message, const WebsocketErrorCode& error,
                                             Websocket::ZqAsyncWebsocketConnection* connection) {
  if (auto* inner = mInner.load()) {
    inner->OnRead(std::move(message), error, connection);
    return;
  }
  if (error) {
    ZqPrintMessage("Error on websocket session initial read: %s. Closing connection.", error.GetMessage().c_str());
    connection->Close();
    return;
  }
  // Authenticated before the API is made and before any further read: later frames are the
  // authorized client's.
  auto [api, reply] = AuthenticateAndInitialize(message, [connection] { connection->SetAuthenticated(); });
  if (!api) {
    WriteKvl(reply, connection);
    connection->Close();
    return;
  }
  mInnerSession = std::make_unique<ExternalApiSession<ZqKeyValueList>>(std::move(api), mAccessController);
  mInner = mInnerSession.get();
  mInnerSession->ConnectStreams(connection);
  WriteKvl(reply, connection);
  mInnerSession->PushInitial(connection);
  if (message && message->IsOfType(ZqWebSocketData::Text)) {
    try {
      if (DataMessageFormatter<ZqKeyValueList>().Parse(message->GetString()).HasKey("accessToken")) {
        // The frame only authenticated.
        connection->Read();
        return;
      }
    } catch (const std::exception& e) {
      ZqPrintMessage("Got error parsing message: %s", e.what());
    }
  }
  mInnerSession->OnRead(std::move(message), error, connection);
}

void AuthenticatedExternalApiSession::OnTimeout(Websocket::ZqAsyncWebsocketConnection* connection) {
  if (auto* inner = mInner.load()) {
    inner->OnTimeout(connection);
    return;
  }
  mPingWatch.OnTimeout(connection);
}

void AuthenticatedExternalApiSession::OnPong(Websocket::ZqAsyncWebsocketConnection* connection) {
  if (auto* inner = mInner.load()) {
    inner->OnPong(connection);
    return;
  }
  mPingWatch.OnPong();
}

void AuthenticatedExternalApiSession::OnWrite(const WebsocketErrorCode& error,
                                              Websocket::ZqAsyncWebsocketConnection* connection) {
  if (auto* inner = mInner.load()) inner->OnWrite(error, connection);
}

void AuthenticatedExternalApiSession::OnClose(const WebsocketErrorCode& error,
                                              Websocket::ZqAsyncWebsocketConnection* connection) {
  if (auto* inner = mInner.load()) inner->OnClose(error, connection);
}

void ExternalApiAuthenticatedServlet::HandleGet(const HttpServletRequest&, HttpServletResponse& response) {
  AnswerPlainRequestOnApiPath(response);
}

std::unique_ptr<WebsocketSession> ExternalApiAuthenticatedServlet::CreateWebsocketSession(
    const HttpServletRequest&, const std::string& remoteAddress) const {
  return std::make_unique<AuthenticatedExternalApiSession>(mApiFactory, mAccessController, mAuthenticator,
                                                           remoteAddress);
}

}  // namespace Api
