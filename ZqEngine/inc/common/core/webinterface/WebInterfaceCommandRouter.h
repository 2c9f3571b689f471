#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Session;
class ZqEngine;

// The engine side of one web-interface command channel (WebInterfaceMessage): the handshake
// "com.brellix.webinterface.WebInterfaceModule.StartSession", answered with what the channel's
// owner says, and after it every command, sent to the engine module of that id, else the module
// filling the role of that name, else the session resource of that key. The window's web
// components and the recording server's command websocket share it.
//
// Replies: "<id>:<name>.<command>Response:<result JSON>"; before the handshake every other
// message gets "...WebInterfaceModule.StartSessionError" { "reason": "Expected StartSession
// Command" } (so does a handshake whose arguments are no JSON object); an unknown target, a
// module without commands, a refused command or ZqUnknownCommandError
// "...WebInterfaceModule.UnknownCommandError" {"command":"<name>.<command>" }; any other exception
// of a handler "...WebInterfaceModule.CommandException" {"command", "exception"}.
//
// Threads: HandleMessage and SetSession on one thread at a time (the channel's). Commands run on
// the internal thread pool, one job per command, so their replies may come back in another order
// and from pool threads; replies of commands still running when the router goes are dropped.
class WebInterfaceCommandRouter {
 public:
  static constexpr const char* kWebInterface = "com.brellix.webinterface.WebInterfaceModule";
  static constexpr const char* kExpectedStartSession = "{ \"reason\": \"Expected StartSession Command\" }";

  // The handshake's reply body for its arguments. It may replace `session`, the session that the
  // channel's commands go to from then on. What it throws leaves HandleMessage, with the
  // handshake counted as received.
  using Handshake = std::function<ZqKeyValueList(const ZqKeyValueList& arguments, std::shared_ptr<Session>& session)>;

  struct Options {
    // Names the channel in log lines.
    std::string logName;
    Handshake handshake;
    // Commands never carried out, by the id of the module that would take them (whichever name
    // reached it) and the command: they are answered as unknown.
    std::vector<std::pair<std::string, std::string>> refused;
  };

  // send: delivers one reply to the peer, from any thread.
  WebInterfaceCommandRouter(Options options, std::function<void(const std::string&)> send);
  ~WebInterfaceCommandRouter();
  WebInterfaceCommandRouter(const WebInterfaceCommandRouter&) = delete;
  WebInterfaceCommandRouter& operator=(const WebInterfaceCommandRouter&) = delete;

  // The session and engine (not owned) commands go to; a new handshake is needed after it.
  void SetSession(std::shared_ptr<Session> session, ZqEngine* engine);
  bool HandshakeReceived() const { return mHandshakeReceived.load(); }

  void HandleMessage(const std::string& message);

 private:
  struct Shared;
  void HandleHandshake(const std::string& id, const std::string& arguments);

  const Options mOptions;
  std::shared_ptr<Shared> mShared;
  std::shared_ptr<Session> mSession;
  ZqEngine* mEngine = nullptr;
  std::atomic<bool> mHandshakeReceived{false};
};
