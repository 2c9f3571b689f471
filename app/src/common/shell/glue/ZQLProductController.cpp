/*
 * Keeps the list of sub-controllers and leads them through a session: configure, setSession,
 * controllerSetupComplete, and on the way out willClearSession before clearSession. Each of these
 * steps follows list order.
 */
#include <shell/glue/ZQLProductController.h>

#include <shell/glue/ZQLApplicationHost.h>
#include <shell/glue/ZQLSubController.h>

#include <algorithm>

ZQLProductController::~ZQLProductController() = default;

void ZQLProductController::initiateControllersWithSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  if (ZQLApplicationHost* host = ZQLApplicationHost::mainZqlApp()) {
    host->blockUiUntilOtherProcessesAreQuit();
  }
  for (const auto& controller : {cocoaController, mainController, sourceController, timelineController}) {
    if (controller) {
      addSubController(controller);
    }
  }
  // Set before the binding loop, so a controller registered from within it is bound at once by
  // addSubController.
  mSession = std::move(session);
  mEngine = engine;
  // Copies: a controller may register further ones while it binds.
  const auto controllers = mSubControllers;
  for (const auto& controller : controllers) {
    controller->setSession(mSession, mEngine);
  }
  // A second pass, so each controller in the copy has its session before the first one hears that
  // setup is complete.
  for (const auto& controller : controllers) {
    controller->controllerSetupComplete();
  }
}

void ZQLProductController::addSubController(std::shared_ptr<ZQLSubController> controller) {
  mSubControllers.push_back(controller);
  controller->configureForProductController(*this);
  // A controller that joins after the session started catches up on both steps here.
  if (mSession) {
    controller->setSession(mSession, mEngine);
    controller->controllerSetupComplete();
  }
}

void ZQLProductController::clearSubController(const std::shared_ptr<ZQLSubController>& controller) {
  mSubControllers.erase(std::remove(mSubControllers.begin(), mSubControllers.end(), controller), mSubControllers.end());
  controller->willClearSession();
  controller->clearSession();
}

void ZQLProductController::clearSession() {
  const auto controllers = mSubControllers;
  for (const auto& controller : controllers) {
    controller->willClearSession();
  }
  for (const auto& controller : controllers) {
    controller->clearSession();
  }
}
