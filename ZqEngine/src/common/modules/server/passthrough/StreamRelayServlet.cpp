#include <modules/server/passthrough/StreamRelayServlet.h>

#include <modules/server/passthrough/ServerStreamsProvider.h>

#include <core/session/Session.h>

#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/log/ZqLog.h>
#include <zqf/network/server/ZqWebSocketServer.h>
#include <zqf/network/websocket/WebsocketSession.h>

std::string RelaySessions::Add(std::shared_ptr<Session> session) {
  const std::string id = ZqCryptoValueHeapBuffer::GenerateRandom(32)->HexValue();
  std::lock_guard<std::mutex> lock(mMutex);
  mSessions[id] = std::move(session);
  return id;
}

void RelaySessions::Remove(const std::string& id) {
  std::lock_guard<std::mutex> lock(mMutex);
  mSessions.erase(id);
}

std::shared_ptr<Session> RelaySessions::Find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mSessions.find(id);
  return found == mSessions.end() ? nullptr : found->second;
}

std::unique_ptr<WebsocketSession> StreamRelayServlet::CreateWebsocketSession(const HttpServletRequest& /*request*/,
                                                                             const std::string& /*address*/) const {
  return nullptr;
}

void StreamRelayServlet::HandleWebsocket(ZqWebSocketServer& server) {
  static constexpr const char* kSignature = "void StreamRelayServlet::HandleWebsocket(ZqWebSocketServer &)";
  try {
    const std::string id = ServerStreamsProvider::RelayQueryParameter(server.GetRequest(), "session");
    const std::shared_ptr<Session> session = id.empty() ? nullptr : mSessions.Find(id);
    if (!session) {
      ZqPrintError("%s Refused a relay from %s: no such session", kSignature, server.GetRemoteAddress().c_str());
      server.Close();
      return;
    }
    try {
      server.SetElevatedPriority();
    } catch (const std::exception& e) {
      ZqPrintWarning("%s %s", kSignature, e.what());
    }
    mProvider.HandleConnectionForSession(server, session);
  } catch (const std::exception& e) {
    ZqPrintError("%s %s", kSignature, e.what());
    try {
      server.Close();
    } catch (const std::exception&) {
    }
  }
}
