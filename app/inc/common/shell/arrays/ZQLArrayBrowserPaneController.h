#pragma once

#include <shell/glue/ZQLSubController.h>

#include <zqf/signal/ZqSignal.h>

#include <memory>

class Session;
class ZQLArrayBrowserView;
class ZqEngine;

// Shows the signal path's main stream-group source in an array browser view: the source of the
// session at once, and every later main source as the signal path changes it. Main thread;
// source changes arrive on engine threads and are handed to the main thread.
class ZQLArrayBrowserPaneController : public ZQLSubController,
                                      public std::enable_shared_from_this<ZQLArrayBrowserPaneController> {
 public:
  // The view is not owned and outlives the controller's session.
  explicit ZQLArrayBrowserPaneController(ZQLArrayBrowserView& view) : mView(view) {}

  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  void clearSession() override;

 private:
  ZQLArrayBrowserView& mView;
  ZqScopedConnection mMainSourceConnection;
};
