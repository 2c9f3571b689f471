#pragma once

#include <memory>
#include <vector>

class Session;
class ZQLSubController;
class ZqEngine;

// The root controller of the main window: it registers the window controllers (the main view,
// the button bar, the source browser, the timeline and what a product adds) and hands each the
// session and the engine, in registration order. Its outlets are set by whoever builds the
// window; an empty outlet is not registered. Main thread.
class ZQLProductController {
 public:
  virtual ~ZQLProductController();

  // Blocks the user interface while other engine processes run (the application's own hook),
  // registers the four standard controllers, stores the session and the engine, then
  // setSession on every registered controller and controllerSetupComplete on every one.
  virtual void initiateControllersWithSession(std::shared_ptr<Session> session, ZqEngine* engine);
  // Appends the controller and configures it; when a session is held it also gets setSession
  // and controllerSetupComplete at once.
  void addSubController(std::shared_ptr<ZQLSubController> controller);
  // Takes the controller out, then willClearSession and clearSession on it.
  void clearSubController(const std::shared_ptr<ZQLSubController>& controller);
  // willClearSession on every controller, then clearSession on every one, in list order. The
  // list, the session and the engine stay.
  void clearSession();
  // Lets the session and the engine go, at the program's end before the engine is deleted: the
  // session's resources end with the engine that made them, not with the window.
  void releaseSession() {
    mSession.reset();
    mEngine = nullptr;
  }

  const std::shared_ptr<Session>& session() const { return mSession; }
  ZqEngine* zqEngine() const { return mEngine; }
  const std::vector<std::shared_ptr<ZQLSubController>>& subControllers() const { return mSubControllers; }

  // Outlets.
  std::shared_ptr<ZQLSubController> sourceController;
  std::shared_ptr<ZQLSubController> cocoaController;
  std::shared_ptr<ZQLSubController> mainController;
  std::shared_ptr<ZQLSubController> sensorController;
  std::shared_ptr<ZQLSubController> timelineController;
  std::shared_ptr<ZQLSubController> serverDiscovery;

 private:
  std::shared_ptr<Session> mSession;
  ZqEngine* mEngine = nullptr;
  std::vector<std::shared_ptr<ZQLSubController>> mSubControllers;
};
