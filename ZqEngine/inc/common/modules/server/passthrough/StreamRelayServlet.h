#pragma once

#include <zqf/network/server/HttpServlet.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class ServerStreamsProvider;
class Session;

// The sessions a relay client may name, by id. Ids are made here: 32 random bytes in hex, so a
// client learns one only from the server (they are never logged). Any thread.
class RelaySessions {
 public:
  // Adds the session under a new id and returns the id.
  std::string Add(std::shared_ptr<Session> session);
  void Remove(const std::string& id);
  // The session of the id, or none.
  std::shared_ptr<Session> Find(const std::string& id) const;

 private:
  mutable std::mutex mMutex;
  std::map<std::string, std::shared_ptr<Session>> mSessions;
};

// The web endpoint of the stream relay ("/com.brellix.webinterface.WebStreamModule/relay.zql"):
// each websocket is handed, with the session its "session" parameter names, to the provider on
// the servlet's thread until the relay is over. A request naming no known session is logged and
// closed before any message. The provider and the sessions must outlive the servlet.
class StreamRelayServlet : public HttpServlet {
 public:
  // The servlet's key in a servlet provider (the relay path without its leading "/").
  static constexpr const char* kPathKey = "com.brellix.webinterface.WebStreamModule/relay.zql";

  StreamRelayServlet(ServerStreamsProvider& provider, const RelaySessions& sessions)
      : mProvider(provider), mSessions(sessions) {}

  std::unique_ptr<WebsocketSession> CreateWebsocketSession(const HttpServletRequest& request,
                                                           const std::string& remoteAddress) const override;
  void HandleWebsocket(ZqWebSocketServer& server) override;

 private:
  ServerStreamsProvider& mProvider;
  const RelaySessions& mSessions;
};
