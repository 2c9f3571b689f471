#pragma once

#include <memory>

class Session;
class ZQLProductController;
class ZqEngine;

// A window controller under the product controller. It gets configureForProductController
// before its session, every sibling has its session before any controllerSetupComplete, and
// every sibling hears willClearSession before any clearSession. The optional operations do
// nothing unless overridden. Main thread.
class ZQLSubController {
 public:
  virtual ~ZQLSubController() = default;

  // The session (shared) and the engine (not owned) to bind to.
  virtual void setSession(std::shared_ptr<Session> session, ZqEngine* engine) = 0;
  // Lets go of everything of the session.
  virtual void clearSession() = 0;

  // Stops work that uses the session; the session objects are still held.
  virtual void willClearSession() {}
  virtual void configureForProductController(ZQLProductController& /*controller*/) {}
  virtual void controllerSetupComplete() {}
};
