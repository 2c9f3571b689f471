#pragma once

#include <core/webinterface/WebInterfaceCommandRouter.h>

#include <zqf/value/ZqKeyValueList.h>

#include <functional>
#include <memory>
#include <string>

class Session;
class ZqEngine;

// The engine side of a web component's messages (ZQLWebMessage): the web interface's routing
// (WebInterfaceCommandRouter.h) with the window's handshake, answered with the session ("sessionId"),
// the product ("productName", "productVersion"), "hostname" "localhost" and the main module's
// "systemErrors" when it holds any.
//
// Threads: handleMessage and setSession on the main thread. Commands run on the internal thread
// pool, one job per command, so their replies may come back in another order and from pool
// threads; replies of commands still running when the router goes are dropped.
class ZQLWebCommandRouter {
 public:
  static constexpr const char* kWebInterface = WebInterfaceCommandRouter::kWebInterface;

  // send: delivers one reply to the page, from any thread.
  explicit ZQLWebCommandRouter(std::function<void(const std::string&)> send);
  ~ZQLWebCommandRouter();
  ZQLWebCommandRouter(const ZQLWebCommandRouter&) = delete;
  ZQLWebCommandRouter& operator=(const ZQLWebCommandRouter&) = delete;

  // The session and engine (not owned) commands go to; a new handshake is needed after it.
  void setSession(std::shared_ptr<Session> session, ZqEngine* engine);
  bool handshakeReceived() const { return mRouter.HandshakeReceived(); }

  void handleMessage(const std::string& message);

 private:
  ZqKeyValueList handshakeReply() const;

  std::shared_ptr<Session> mSession;
  ZqEngine* mEngine = nullptr;
  // Last: its handshake reads the members above.
  WebInterfaceCommandRouter mRouter;
};
