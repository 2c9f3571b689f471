#pragma once

#include <functional>
#include <memory>
#include <string>

class Session;
class ZqEngine;

// The engine side of a web component's messages (ZQLWebMessage): the handshake
// "com.brellix.webinterface.WebInterfaceModule.StartSession", answered with the session and the
// product, and after it every command, sent to the engine module of that id, else the module
// filling the role of that name, else the session resource of that key.
//
// Replies: "<id>:<name>.<command>Response:<result JSON>"; before the handshake every other message
// gets "...WebInterfaceModule.StartSessionError" { "reason": "Expected StartSession Command" };
// an unknown target or command "...WebInterfaceModule.UnknownCommandError" {"command":"<name>.<command>" };
// a handler's exception "...WebInterfaceModule.CommandException" {"command", "exception"}.
//
// Threads: handleMessage and setSession on the main thread. Commands run on the internal thread
// pool, one job per command, so their replies may come back in another order and from pool
// threads; replies of commands still running when the router goes are dropped.
class ZQLWebCommandRouter {
 public:
  static constexpr const char* kWebInterface = "com.brellix.webinterface.WebInterfaceModule";

  // send: delivers one reply to the page, from any thread.
  explicit ZQLWebCommandRouter(std::function<void(const std::string&)> send);
  ~ZQLWebCommandRouter();
  ZQLWebCommandRouter(const ZQLWebCommandRouter&) = delete;
  ZQLWebCommandRouter& operator=(const ZQLWebCommandRouter&) = delete;

  // The session and engine (not owned) commands go to; a new handshake is needed after it.
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine);
  bool handshakeReceived() const { return mHandshakeReceived; }

  void handleMessage(const std::string& message);

 private:
  struct Shared;
  void handshake(const std::string& id, const std::string& arguments);

  std::shared_ptr<Shared> mShared;
  std::shared_ptr<Session> mSession;
  ZqEngine* mEngine = nullptr;
  bool mHandshakeReceived = false;
};
