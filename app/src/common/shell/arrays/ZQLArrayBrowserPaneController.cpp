/*
 * Keeps the array browser's view in step with the session's main stream source. setSession()
 * subscribes to changes and shows the current source, and clearSession() ends the subscription and
 * empties the view.
 */
#include <shell/arrays/ZQLArrayBrowserPaneController.h>

#include <shell/arrays/ZQLArrayBrowserView.h>
#include <shell/glue/ZQLCocoaDispatch.h>

#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/stream/block/StreamGroupSource.h>

void ZQLArrayBrowserPaneController::setSession(std::shared_ptr<Session> session, ZqEngine* /*engine*/) {
  // Needs a session that is not null and has this resource.
  const std::shared_ptr<SignalPathSessionResource> signalPath =
      session->GetSessionResource<SignalPathSessionResource>();
  const std::weak_ptr<ZQLArrayBrowserPaneController> weak = weak_from_this();
  const auto show = [weak](std::shared_ptr<StreamGroupSource> source) {
    // The block may run later than the signal, so it looks the controller up again and does
    // nothing if it is gone.
    ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, source] {
      if (const std::shared_ptr<ZQLArrayBrowserPaneController> self = weak.lock()) {
        if (source) {
          self->mView.setSelectedArrayGroup(source->GetArrayGroup(), source);
        } else {
          self->mView.clearAll();
        }
      }
    });
  };
  // Connected before the current source is read, so that a change between the two steps is not
  // missed.
  mMainSourceConnection = signalPath->ConnectToMainSourceChangedSignal(show);
  show(signalPath->GetMainStreamGroupSource());
}

void ZQLArrayBrowserPaneController::clearSession() {
  mMainSourceConnection = ZqScopedConnection();
  mView.clearAll();
}
