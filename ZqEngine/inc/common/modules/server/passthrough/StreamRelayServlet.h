#pragma once

#include <zqf/network/server/HttpServlet.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ServerStreamsProvider;
class Session;

// The sessions a relay client may name, by id. Ids are made here: 32 random bytes in hex, so a
// client learns one only from the server (they are never logged), and a named id is compared
// with every registered one in a time that does not tell how much of it matched. Any thread.
class RelaySessions {
 public:
  struct Entry;

  // A relay's hold on the session it runs in, from the servlet's Hold until the relay is over.
  // It takes one of the session's places while `takesPlace` answers true (any thread, at once).
  class Hold {
   public:
    Hold(std::shared_ptr<Entry> entry, std::function<bool()> takesPlace);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    const std::shared_ptr<Session>& GetSession() const;
    // True once the session was removed: the relay is to end.
    bool Removed() const;
    bool TakesPlace() const { return mTakesPlace(); }

   private:
    std::shared_ptr<Entry> mEntry;
    std::function<bool()> mTakesPlace;
  };

  // Adds the session under a new id and returns the id.
  std::string Add(std::shared_ptr<Session> session);
  // Removes the session of the id (nothing for an unknown one); its relays are told to end
  // (Hold::Removed), and this returns once every hold on it is released.
  void Remove(const std::string& id);
  // The session of the id, or none.
  std::shared_ptr<Session> Find(const std::string& id) const;
  // A hold on the session of the id while fewer than `atMost` of its holds take a place; none
  // for an unknown id, or (with `full` set) for a session whose places are all taken. A hold
  // gives its place up once `takesPlace` answers false (a relay whose connection has begun to
  // close), though it holds the session until it is released.
  std::unique_ptr<Hold> HoldSession(const std::string& id, int atMost, bool& full,
                                    std::function<bool()> takesPlace) const;

 private:
  // Under mMutex.
  std::shared_ptr<Entry> FindEntry(const std::string& id) const;

  mutable std::mutex mMutex;
  std::vector<std::shared_ptr<Entry>> mEntries;
};

// The web endpoint of the stream relay ("/com.brellix.webinterface.WebStreamModule/relay.zql"):
// each websocket is handed, with the session its "session" parameter names, to the provider on
// the servlet's thread until the relay is over, or until the session is removed. A request
// naming no known session is logged and closed before any message; until its session is found
// the connection counts among the port's unauthenticated ones. Each relay holds a thread, so
// one session runs at most kRelaysPerSession relays at once and one peer address
// kRelaysPerAddress (a client's window needs a few): a relay beyond either is closed with 1013
// ("Too many relays of the session", "Too many relays from the address") before any message.
// A relay counts while its websocket is open: its place is free before the close frame that its
// client sees goes out, so a client that has seen its relay closed may open the next at once.
// The provider and the sessions must outlive the servlet.
class StreamRelayServlet : public HttpServlet {
 public:
  // The servlet's key in a servlet provider (the relay path without its leading "/").
  static constexpr const char* kPathKey = "com.brellix.webinterface.WebStreamModule/relay.zql";
  static constexpr int kRelaysPerSession = 8;
  static constexpr int kRelaysPerAddress = 16;

  StreamRelayServlet(ServerStreamsProvider& provider, const RelaySessions& sessions)
      : mProvider(provider), mSessions(sessions) {}

  std::unique_ptr<WebsocketSession> CreateWebsocketSession(const HttpServletRequest& request,
                                                           const std::string& remoteAddress) const override;
  void HandleWebsocket(ZqWebSocketServer& server) override;
  // The client is let in once it has named a session.
  bool BlockingClientsAwaitAuthentication() const override { return true; }

 private:
  // Counts the relay of the address while it lives and its websocket is open; none when the
  // address runs its most.
  class AddressHold;
  std::unique_ptr<AddressHold> HoldAddress(ZqWebSocketServer& server);
  // Closes a relay refused for a bound, with a warning now and then.
  void Refuse(ZqWebSocketServer& server, const std::string& reason);

  ServerStreamsProvider& mProvider;
  const RelaySessions& mSessions;
  std::mutex mMutex;
  std::map<std::string, std::vector<ZqWebSocketServer*>> mRelaysByAddress;  // under mMutex
  uint64_t mRefusedUnlogged = 0;                                            // under mMutex
  std::optional<std::chrono::steady_clock::time_point> mRefusalLogged;
};
